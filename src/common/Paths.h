#pragma once
// File-name helpers with the semantics the settings code relies on.
#include <string>

namespace lumora {

// The path with the extension of its file-name part replaced by ext (".ini");
// a name without an extension gets ext appended.
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// The file-name part of a path (no directory).
std::string ExtractFileName(const std::string& path);

// The INI path of a program: the first argument unchanged when there is one,
// otherwise the program's own path with ".ini".
std::string ProgramIniFileName(int argc, char** argv, const std::string& programPath);

// ~/name, or name in the current directory when HOME is not set.
std::string HomeFilePath(const std::string& name);

} // namespace lumora
