#include "common/IniFile.h"

#include "common/Errors.h"
#include "common/FileIo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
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

// How a file's text was got: read whole, absent (or not openable), or refused
// because it is no regular file or is larger than any settings file could be.
struct FileText {
    std::string text;
    std::string problem; // why it was refused; empty when it was not
};

// Reads the whole file, if it is a regular file within the size limit. A FIFO,
// a device or a file that never ends is not waited on or read at all: the open
// does not block and the type and size are checked before the first byte.
FileText ReadText(const std::string& fileName)
{
    FileText out;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return out;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.problem = "通常のファイルではありません";
        return out;
    }
    // A file that grows while it is read is cut off one byte past the limit and refused.
    const std::size_t limit = TIniFile::MaxFileSize;
    if (std::uint64_t(st.st_size) > limit) {
        ::close(fd);
        out.problem = "64 MB を超えています";
        return out;
    }
    out.text.resize(std::size_t(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == out.text.size()) {
            if (got > limit)
                break;
            out.text.resize(std::min(limit + 1, got * 2 + 4096));
        }
        const ssize_t n = ::read(fd, out.text.data() + got, out.text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    out.text.resize(got);
    if (got > limit) {
        out.text.clear();
        out.problem = "64 MB を超えています";
    }
    return out;
}

// The text's lines without their line ends. A UTF-8 byte-order mark at the start
// is taken off the first line and reported in bom, so a rewrite can put it back.
std::vector<std::string> SplitLines(const std::string& text, bool& bom)
{
    bom = false;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        if (end > start && text[end - 1] == '\r')
            --end;
        lines.emplace_back(text, start, end - start);
        start = next;
    }
    if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0) {
        lines[0].erase(0, 3);
        bom = true;
    }
    return lines;
}

// A file refused for reading is told about once per process, through the handler.
std::mutex& ProblemLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(const std::string&)>& ProblemHandler()
{
    static std::function<void(const std::string&)> handler;
    return handler;
}

// The files whose refusal has been told; under ProblemLock.
std::unordered_set<std::string>& ToldFiles()
{
    static std::unordered_set<std::string> told;
    return told;
}

void ReportReadProblem(const std::string& fileName, const std::string& problem)
{
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard guard(ProblemLock());
        if (!ToldFiles().insert(fileName).second)
            return;
        handler = ProblemHandler();
    }
    if (handler)
        handler(fileName + " を読み込めません（" + problem + "）。既定の設定を使い、このファイルには書き込みません。");
}

bool ReadProblemTold(const std::string& fileName)
{
    std::lock_guard guard(ProblemLock());
    return ToldFiles().count(fileName) != 0;
}

// A write to a file that was refused: dropped when the refusal was told at a
// read (that message said the file is not written), else the write's own error.
void RefusedWrite(const std::string& fileName)
{
    if (!ReadProblemTold(fileName))
        throw EIniFileException(fileName + " に書き込めません");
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

// The line an entry is written as. Reading trims a value's blanks and takes off
// one pair of matching quotes, and takes a line in brackets for a section: an
// entry that would read back otherwise gets its value in quotes.
std::string EntryLine(const std::string& key, const std::string& value)
{
    std::string line = key + "=" + value;
    if (Unquote(Trim(value)) != value || SectionName(line))
        line = key + "=\"" + value + "\"";
    return line;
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

std::string Lower(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return out;
}

// What tells one state of a file from another, so a parsed copy is reused only
// while the file is unchanged (an atomic replace changes the inode).
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeSec = 0;
    long mtimeNsec = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& fileName)
{
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

// The file a write replaces: a symbolic link is followed to the file it names,
// so the link stays and its target gets the new text. Nothing for a loop.
std::optional<std::string> ReplaceTarget(const std::string& fileName)
{
    std::string path = fileName;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        const auto slash = path.rfind('/');
        path = (target.front() == '/' || slash == std::string::npos) ? target : path.substr(0, slash + 1) + target;
    }
    return std::nullopt;
}

std::mutex& WriteLock()
{
    static std::mutex lock;
    return lock;
}

std::atomic<std::uint64_t>& RewriteCount()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

// Replaces the file (or the file its link names) with the lines, after the
// byte-order mark if the file had one: a temporary file beside it, fsync, rename.
// False when any step fails; the old file is then whole.
bool ReplaceFile(const std::string& fileName, const std::vector<std::string>& lines, bool bom)
{
    const std::optional<std::string> target = ReplaceTarget(fileName);
    if (!target)
        return false;
    struct stat st {};
    const bool exists = ::stat(target->c_str(), &st) == 0;
    // A file without any write bit is read-only, even for a privileged user.
    if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(target->c_str(), W_OK) != 0))
        return false;

    std::string text = bom ? "\xEF\xBB\xBF" : "";
    for (const auto& line : lines)
        text += line + "\n";

    std::string tmpName = *target + ".tmp-XXXXXX";
    const int fd = ::mkstemp(tmpName.data());
    if (fd < 0)
        return false;
    ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
    bool ok = WriteAll(fd, text.data(), text.size()) == text.size();
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && BeforeReplaceHook())
        BeforeReplaceHook()();
    if (!ok || ::rename(tmpName.c_str(), target->c_str()) != 0) {
        ::unlink(tmpName.c_str());
        return false;
    }
    RewriteCount().fetch_add(1, std::memory_order_relaxed);
    return true;
}

} // namespace

// The lines of a file, with an index of the first section of each name and the
// first line of each key in it, built when first needed after a change.
struct TIniFile::Document {
    struct Section {
        std::size_t header = 0;
        std::unordered_map<std::string, std::size_t> keys; // lower-case key -> line
    };

    std::vector<std::string> lines;
    bool bom = false; // the file starts with a UTF-8 byte-order mark
    bool refused = false; // the file was not read (no regular file, too large): never rewrite it
    FileStamp stamp;

    // A refusal met by a read is told through the read-problem handler; one met
    // by a write is the write's to report.
    static std::shared_ptr<Document> Load(const std::string& fileName, bool forRead)
    {
        auto doc = std::make_shared<Document>();
        doc->stamp = StampOf(fileName);
        FileText file = ReadText(fileName);
        if (!file.problem.empty()) {
            doc->refused = true;
            if (forRead)
                ReportReadProblem(fileName, file.problem);
        }
        doc->lines = SplitLines(file.text, doc->bom);
        return doc;
    }

    void Changed() { indexed_ = false; }

    const Section* Find(const std::string& section) const
    {
        if (!indexed_)
            BuildIndex();
        const auto it = sections_.find(Lower(section));
        return it == sections_.end() ? nullptr : &it->second;
    }

private:
    void BuildIndex() const
    {
        sections_.clear();
        Section* current = nullptr;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (auto name = SectionName(lines[i])) {
                // Only the first section of a name is read.
                auto [it, inserted] = sections_.try_emplace(Lower(*name));
                current = inserted ? &it->second : nullptr;
                if (current)
                    current->header = i;
            } else if (current) {
                if (const auto eq = lines[i].find('='); eq != std::string::npos)
                    current->keys.try_emplace(Lower(Trim(lines[i].substr(0, eq))), i);
            }
        }
        indexed_ = true;
    }

    mutable bool indexed_ = false;
    mutable std::unordered_map<std::string, Section> sections_;
};

namespace {

// The open updates, by file name. Updates are opened and used on the UI thread;
// the lock keeps a reader on another thread from seeing the table change.
struct OpenUpdate {
    std::shared_ptr<TIniFile::Document> doc; // loaded at the first read or write
    std::vector<std::string> loaded;          // the lines as loaded, to see whether anything changed
};

std::mutex& UpdatesLock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_map<std::string, std::shared_ptr<OpenUpdate>>& Updates()
{
    static std::unordered_map<std::string, std::shared_ptr<OpenUpdate>> updates;
    return updates;
}

std::shared_ptr<OpenUpdate> FindUpdate(const std::string& fileName, bool forRead)
{
    std::lock_guard guard(UpdatesLock());
    const auto it = Updates().find(fileName);
    if (it == Updates().end())
        return nullptr;
    if (!it->second->doc) {
        it->second->doc = TIniFile::Document::Load(fileName, forRead);
        it->second->loaded = it->second->doc->lines;
    }
    return it->second;
}

} // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

TIniFile::~TIniFile() = default;

void TIniFile::SetBeforeReplaceHookForTesting(std::function<void()> hook)
{
    BeforeReplaceHook() = std::move(hook);
}

void TIniFile::SetReadProblemHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard guard(ProblemLock());
    ProblemHandler() = std::move(handler);
}

std::uint64_t TIniFile::RewriteCountForTesting()
{
    return RewriteCount().load(std::memory_order_relaxed);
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

const TIniFile::Document& TIniFile::Current() const
{
    if (auto update = FindUpdate(fileName_, true))
        return *update->doc;
    if (!cache_ || !(cache_->stamp == StampOf(fileName_)))
        cache_ = Document::Load(fileName_, true);
    return *cache_;
}

std::optional<std::string> TIniFile::Lookup(const std::string& section, const std::string& key) const
{
    const Document& doc = Current();
    const Document::Section* s = doc.Find(section);
    if (s == nullptr)
        return std::nullopt;
    const auto it = s->keys.find(Lower(key));
    if (it == s->keys.end())
        return std::nullopt;
    const std::string& line = doc.lines[it->second];
    return line.substr(line.find('=') + 1);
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
    return Current().Find(section) != nullptr;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const
{
    return Lookup(section, key).has_value();
}

std::vector<std::string> TIniFile::ReadSectionKeys(const std::string& section) const
{
    std::vector<std::string> keys;
    const Document& doc = Current();
    const Document::Section* s = doc.Find(section);
    if (s == nullptr)
        return keys;
    for (std::size_t i = s->header + 1; i < doc.lines.size() && !SectionName(doc.lines[i]); ++i)
        if (const auto eq = doc.lines[i].find('='); eq != std::string::npos)
            keys.push_back(Trim(doc.lines[i].substr(0, eq)));
    return keys;
}

void TIniFile::Modify(const std::function<void(std::vector<std::string>&)>& edit)
{
    // Writes come from the UI thread; the lock only keeps two writers in one
    // process from interleaving their read-modify-write.
    std::lock_guard guard(WriteLock());
    if (auto update = FindUpdate(fileName_, false)) {
        edit(update->doc->lines);
        update->doc->Changed();
        return;
    }
    auto doc = Document::Load(fileName_, false);
    if (doc->refused) {
        RefusedWrite(fileName_);
        return;
    }
    const std::vector<std::string> loaded = doc->lines;
    edit(doc->lines);
    doc->Changed();
    // A write that changes nothing leaves the file alone.
    if (doc->stamp.exists && doc->lines == loaded) {
        cache_ = std::move(doc);
        return;
    }
    if (!ReplaceFile(fileName_, doc->lines, doc->bom))
        throw EIniFileException(fileName_ + " に書き込めません");
    doc->stamp = StampOf(fileName_);
    cache_ = std::move(doc);
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    Modify([&](std::vector<std::string>& lines) {
        const std::string entry = EntryLine(key, value);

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
            lines.push_back(EntryLine(key, value));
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

TIniUpdate::TIniUpdate(std::string fileName) : fileName_(std::move(fileName))
{
    std::lock_guard guard(UpdatesLock());
    auto& update = Updates()[fileName_];
    if (!update) {
        update = std::make_shared<OpenUpdate>();
        outermost_ = true;
    }
}

TIniUpdate::~TIniUpdate()
{
    if (!outermost_)
        return;
    std::lock_guard guard(UpdatesLock());
    Updates().erase(fileName_);
}

void TIniUpdate::Commit()
{
    if (!outermost_)
        return;
    std::lock_guard guard(WriteLock());
    const auto update = FindUpdate(fileName_, false);
    if (!update || (update->doc->stamp.exists && update->doc->lines == update->loaded))
        return;
    if (update->doc->refused) {
        RefusedWrite(fileName_);
        return;
    }
    if (!ReplaceFile(fileName_, update->doc->lines, update->doc->bom))
        throw EIniFileException(fileName_ + " に書き込めません");
    update->loaded = update->doc->lines;
    update->doc->stamp = StampOf(fileName_);
}

} // namespace lumora
