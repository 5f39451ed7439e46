#pragma once
// Private-profile INI store: one file of [sections] with key=value lines.
//
// Reading follows the private-profile rules the settings rely on: integers are
// decimal, a value beginning with "0x" is hexadecimal, a value that is not a
// number gives the caller's default, Booleans are any non-zero integer, strings
// are cut at 2047 characters. Sections and keys match without regard to ASCII case.
//
// A write replaces the file through a temporary file, fsync and a rename, so a
// crash or a full disk never leaves half a file. A UTF-8 byte-order mark at the
// start of the file stays. A file that is a symbolic link
// keeps its link: the file it points to is the one replaced. A write that
// changes nothing leaves the file alone. While a TIniUpdate
// for the file is open, writes gather in memory and go out in one such rewrite.
//
// Only a regular file of at most MaxFileSize bytes is read. Any other (a FIFO,
// a device, a directory, a file larger than that) reads as empty, so every key
// gives its default, and is never rewritten. A read tells it once through the
// read-problem handler, whose message also says the file is not written; writes
// to it after that are dropped without a second error. A write that is the first
// to meet the refusal fails as for a file that cannot be written.
//
// Reads parse the file once and look keys up by index, and parse it again only
// when the file on disk has changed, so reading N keys costs time linear in N
// and in the file's size.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora {

class TIniFile {
public:
    explicit TIniFile(std::string fileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

    // Each raises EIniFileException "<file> に書き込めません" when the file cannot be
    // written (one refused at a read excepted: see above); under a TIniUpdate the
    // write is gathered and its Commit raises instead.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

    // Removes the section and all its keys.
    void EraseSection(const std::string& section);
    // Replaces the section with exactly these keys, in one write.
    void WriteSection(const std::string& section, const std::vector<std::pair<std::string, std::string>>& entries);

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> ReadSectionKeys(const std::string& section) const;

    // The integer rule on its own: "0x" prefix hexadecimal, otherwise decimal,
    // surrounding blanks ignored, anything else (or out of range) gives nothing.
    static std::optional<int> ParseInteger(const std::string& text);

    // Called after the temporary file is written and before it replaces the old
    // file. Tests use it to simulate a crash at the worst moment.
    static void SetBeforeReplaceHookForTesting(std::function<void()> hook);
    // How many times a file has been rewritten by this process.
    static std::uint64_t RewriteCountForTesting();

    // Receives, once per file and process, the message for a file that was not
    // read; called on the thread that read it. The programs show it in a box.
    static void SetReadProblemHandler(std::function<void(const std::string&)> handler);

    static constexpr std::size_t MaxStringLength = 2047;
    // Far above any settings file: 20,000 history entries take some 20 MB.
    static constexpr std::size_t MaxFileSize = std::size_t(64) << 20;

    struct Document;

private:
    friend class TIniUpdate;

    // The document reads see: the open update's, or this object's own copy of the file.
    const Document& Current() const;
    std::optional<std::string> Lookup(const std::string& section, const std::string& key) const;
    // Lets edit change the lines, then rewrites the file (or gathers the change).
    void Modify(const std::function<void(std::vector<std::string>&)>& edit);

    std::string fileName_;
    mutable std::shared_ptr<Document> cache_;
};

// Gathers every write to one INI file, made through any TIniFile while it is open,
// into one atomic rewrite by Commit. An update opened while another is open for the
// same file joins it: only the outermost one writes. What is not committed when
// the outermost update closes is dropped.
class TIniUpdate {
public:
    explicit TIniUpdate(std::string fileName);
    ~TIniUpdate();
    TIniUpdate(const TIniUpdate&) = delete;
    TIniUpdate& operator=(const TIniUpdate&) = delete;

    // Writes what was gathered, if it changes the file; raises EIniFileException as a write does.
    void Commit();

private:
    std::string fileName_;
    bool outermost_ = false;
};

} // namespace lumora
