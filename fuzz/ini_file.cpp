// The INI reader on arbitrary files, and the round trip: every section and key
// read from the file, written into a new file, reads back the same.
#include "common/IniFile.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// A folder of its own for the run, removed at the end. Every write syncs the
// file: memory-backed /dev/shm keeps that cheap.
struct ScratchDir {
    // The trailing XXXXXX is the template that mkdtemp rewrites in place through data(), so the
    // string must keep that suffix. /dev/shm is used only when it is writable; otherwise the
    // folder goes under /tmp.
    std::string Path = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/lumora-fuzz-ini-XXXXXX");
    ScratchDir()
    {
        // Every file path below depends on this folder, so a failed mkdtemp ends the run at once.
        if (mkdtemp(Path.data()) == nullptr)
            std::abort();
    }
    ~ScratchDir() { std::filesystem::remove_all(Path); }
};

// The function-local static creates one folder on the first call, shares it with every input, and
// removes it at program exit.
const std::string& TempDir()
{
    static const ScratchDir dir;
    return dir.Path;
}

// Compares names case-insensitively for ASCII letters only. For example, "Key" and "kEY" are
// equal, while bytes outside A to Z must match exactly.
bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Keeps the first spelling of each name and drops later ones that differ only in ASCII case.
void AddOnce(std::vector<std::string>& names, const std::string& name)
{
    for (const auto& n : names)
        if (SameText(n, name))
            return;
    names.push_back(name);
}

// The section names as the reader sees them: "[name]" lines, blanks trimmed.
std::vector<std::string> SectionNames(const std::string& text)
{
    const char* blanks = " \t\r\n";
    std::vector<std::string> names;
    std::size_t start = 0;
    // The <= test also visits the empty last line after a final newline, and the single line of an
    // empty text. Setting start to size + 1 ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // A UTF-8 byte order mark is stripped only at the start of the text.
        if (start == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        const auto first = line.find_first_not_of(blanks);
        if (first != std::string::npos) {
            const auto last = line.find_last_not_of(blanks);
            // last > first needs at least two characters, so "[]" yields an empty name. Example:
            // for "  [ Main ]\r", first is 2 and last is 9, which gives " Main " and then "Main".
            if (last > first && line[first] == '[' && line[last] == ']') {
                std::string name = line.substr(first + 1, last - first - 1);
                const auto f = name.find_first_not_of(blanks);
                // An all-blank name between the brackets becomes the empty string.
                name = f == std::string::npos ? std::string() : name.substr(f, name.find_last_not_of(blanks) - f + 1);
                AddOnce(names, name);
            }
        }
        start = end + 1;
    }
    return names;
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "INI round trip: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string source = TempDir() + "/source.ini";
    const std::string copy = TempDir() + "/copy.ini";
    std::ofstream(source, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(text.size()));
    // The copy from the previous input is deleted, so out starts from an empty file.
    std::remove(copy.c_str());

    lumora::TIniFile in(source);
    lumora::TIniFile out(copy);
    using Entries = std::vector<std::pair<std::string, std::string>>;
    std::vector<std::pair<std::string, Entries>> read;
    for (const std::string& section : SectionNames(text)) {
        Check(in.SectionExists(section), "a section line is no section");
        std::vector<std::string> keys;
        for (const std::string& key : in.ReadSectionKeys(section))
            AddOnce(keys, key);
        Entries entries;
        for (const std::string& key : keys) {
            entries.emplace_back(key, in.ReadString(section, key, "\x01"));
            // These reads only exercise the integer and boolean parsing on each value; their
            // results are discarded.
            in.ReadInteger(section, key, 0);
            in.ReadBool(section, key, false);
        }
        out.WriteSection(section, entries);
        read.emplace_back(section, std::move(entries));
    }
    for (const auto& [section, entries] : read) {
        Check(out.SectionExists(section), "a written section is missing");
        for (const auto& [key, value] : entries)
            Check(out.ReadString(section, key, "\x01") == value, "a written value reads differently");
    }
    // One write into the file as it came: that key reads back, the others stay.
    if (!read.empty() && !read.front().second.empty()) {
        const auto& [section, entries] = read.front();
        const std::string key = entries.front().first;
        const std::string value = entries.back().second;
        // The write goes through a second reader of the same file. It checks that in, opened
        // before the write, reads the file's new content.
        lumora::TIniFile(source).WriteString(section, key, value);
        Check(in.ReadString(section, key, "\x01") == value, "a value written in place reads differently");
        // The loop starts at 1 because entry 0 is the key just rewritten. With a single entry, the
        // write only stores that entry's own value again.
        for (std::size_t i = 1; i < entries.size(); ++i)
            Check(in.ReadString(section, entries[i].first, "\x01") == entries[i].second, "a write changed another key");
    }
    return 0;
}
