#include "common/IniFile.h"

#include "common/Errors.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

namespace {

std::function<void()>& BeforeReplaceHook()
{
    static std::function<void()> hook;
    return hook;
}

std::string Trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// The byte goes to <cctype> as unsigned: UTF-8 bytes are negative as char.
bool IsDigit(unsigned char c)
{
    return std::isdigit(c) != 0;
}
bool IsHexDigit(unsigned char c)
{
    return std::isxdigit(c) != 0;
}

bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c); };
               return lower(x) == lower(y);
           });
}

std::vector<std::string> LoadLines(const std::string& fileName)
{
    std::vector<std::string> lines;
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0)
        lines[0].erase(0, 3);
    return lines;
}

// "[name]" gives name; anything else gives nothing.
std::optional<std::string> SectionName(const std::string& line)
{
    const std::string t = Trim(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
        return Trim(t.substr(1, t.size() - 2));
    return std::nullopt;
}

// "key=value" with the key matched case-insensitively; returns the raw value.
std::optional<std::string> KeyValue(const std::string& line, const std::string& key)
{
    const auto eq = line.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    if (!SameText(Trim(line.substr(0, eq)), key))
        return std::nullopt;
    return line.substr(eq + 1);
}

// Removes every section of that name with its entries and the blank lines after it.
void DropSection(std::vector<std::string>& lines, const std::string& section)
{
    std::vector<std::string> kept;
    bool dropping = false;
    for (auto& line : lines) {
        if (auto name = SectionName(line))
            dropping = SameText(*name, section);
        if (!dropping)
            kept.push_back(std::move(line));
    }
    lines = std::move(kept);
}

// A value in matching quotes loses them, as the profile functions do.
std::string Unquote(const std::string& value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Cut to at most n characters without splitting a UTF-8 sequence.
std::string CutCharacters(const std::string& s, std::size_t n)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n)
                return s.substr(0, i);
            ++chars;
        }
    }
    return s;
}

} // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

void TIniFile::SetBeforeReplaceHookForTesting(std::function<void()> hook)
{
    BeforeReplaceHook() = std::move(hook);
}

std::optional<int> TIniFile::ParseInteger(const std::string& text)
{
    const std::string t = Trim(text);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        const std::string digits = t.substr(2);
        if (digits.size() > 8 || !std::all_of(digits.begin(), digits.end(), IsHexDigit))
            return std::nullopt;
        // Eight hex digits wrap into the signed range, as a 32-bit register would.
        return static_cast<int>(static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16)));
    }
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    if (i == t.size() || !std::all_of(t.begin() + i, t.end(), IsDigit))
        return std::nullopt;
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return std::nullopt;
    return static_cast<int>(v);
}

std::vector<std::string> TIniFile::SectionLines(const std::string& section) const
{
    std::vector<std::string> lines;
    bool inSection = false;
    for (auto& line : LoadLines(fileName_)) {
        if (auto name = SectionName(line)) {
            if (inSection)
                break;
            inSection = SameText(*name, section);
        } else if (inSection) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::optional<std::string> TIniFile::Lookup(const std::string& section, const std::string& key) const
{
    for (const auto& line : SectionLines(section))
        if (auto value = KeyValue(line, key))
            return value;
    return std::nullopt;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const
{
    auto raw = Lookup(section, key);
    return CutCharacters(raw ? Unquote(Trim(*raw)) : defaultValue, MaxStringLength);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int defaultValue) const
{
    auto raw = Lookup(section, key);
    if (!raw)
        return defaultValue;
    return ParseInteger(Unquote(Trim(*raw))).value_or(defaultValue);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const std::string& section) const
{
    for (const auto& line : LoadLines(fileName_))
        if (auto name = SectionName(line); name && SameText(*name, section))
            return true;
    return false;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const
{
    return Lookup(section, key).has_value();
}

std::vector<std::string> TIniFile::ReadSectionKeys(const std::string& section) const
{
    std::vector<std::string> keys;
    for (const auto& line : SectionLines(section))
        if (const auto eq = line.find('='); eq != std::string::npos)
            keys.push_back(Trim(line.substr(0, eq)));
    return keys;
}

void TIniFile::RaiseWriteError() const
{
    throw EIniFileException(fileName_ + " に書き込めません");
}

void TIniFile::Modify(const std::function<void(std::vector<std::string>&)>& edit)
{
    // Writes come from the UI thread; the lock only keeps two writers in one
    // process from interleaving their read-modify-write.
    static std::mutex writeLock;
    std::lock_guard guard(writeLock);

    struct stat st {};
    const bool exists = ::stat(fileName_.c_str(), &st) == 0;
    // A file without any write bit is read-only, even for a privileged user.
    if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(fileName_.c_str(), W_OK) != 0))
        RaiseWriteError();

    std::vector<std::string> lines = LoadLines(fileName_);
    edit(lines);

    std::string text;
    for (const auto& line : lines)
        text += line + "\n";

    std::string tmpName = fileName_ + ".tmp-XXXXXX";
    const int fd = ::mkstemp(tmpName.data());
    if (fd < 0)
        RaiseWriteError();
    ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && BeforeReplaceHook())
        BeforeReplaceHook()();
    if (!ok || ::rename(tmpName.c_str(), fileName_.c_str()) != 0) {
        ::unlink(tmpName.c_str());
        RaiseWriteError();
    }
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    Modify([&](std::vector<std::string>& lines) {
        const std::string entry = key + "=" + value;

        // Find the section and the key (or the end of the section's entries).
        std::optional<std::size_t> sectionLine, keyLine, lastEntry;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (auto name = SectionName(lines[i])) {
                if (sectionLine)
                    break;
                if (SameText(*name, section)) {
                    sectionLine = i;
                    lastEntry = i;
                }
                continue;
            }
            if (sectionLine) {
                if (!Trim(lines[i]).empty())
                    lastEntry = i;
                if (!keyLine && KeyValue(lines[i], key))
                    keyLine = i;
            }
        }
        if (keyLine)
            lines[*keyLine] = entry;
        else if (sectionLine)
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*lastEntry + 1), entry);
        else {
            if (!lines.empty() && !Trim(lines.back()).empty())
                lines.emplace_back();
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        }
    });
}

void TIniFile::EraseSection(const std::string& section)
{
    Modify([&](std::vector<std::string>& lines) {
        DropSection(lines, section);
    });
}

void TIniFile::WriteSection(const std::string& section,
                            const std::vector<std::pair<std::string, std::string>>& entries)
{
    Modify([&](std::vector<std::string>& lines) {
        DropSection(lines, section);
        if (!lines.empty() && !Trim(lines.back()).empty())
            lines.emplace_back();
        lines.push_back("[" + section + "]");
        for (const auto& [key, value] : entries)
            lines.push_back(key + "=" + value);
    });
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

} // namespace lumora
