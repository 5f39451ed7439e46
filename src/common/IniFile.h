#pragma once
// Private-profile INI store: one file of [sections] with key=value lines.
//
// Reading follows the private-profile rules the settings rely on: integers are
// decimal, a value beginning with "0x" is hexadecimal, a value that is not a
// number gives the caller's default, Booleans are any non-zero integer, strings
// are cut at 2047 characters. Sections and keys match without regard to ASCII case.
//
// Every write goes straight to disk and replaces the file through a temporary
// file and a rename, so a crash or a full disk never leaves half a file.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora {

class TIniFile {
public:
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

    // Each raises EIniFileException "<file> に書き込めません" when the file cannot be written.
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

    static constexpr std::size_t MaxStringLength = 2047;

private:
    // The lines of the first section of that name (sections after it are not read).
    std::vector<std::string> SectionLines(const std::string& section) const;
    std::optional<std::string> Lookup(const std::string& section, const std::string& key) const;
    [[noreturn]] void RaiseWriteError() const;
    // Loads the lines, lets edit change them, and replaces the file atomically.
    void Modify(const std::function<void(std::vector<std::string>&)>& edit);

    std::string fileName_;
};

} // namespace lumora
