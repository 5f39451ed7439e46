/*
 * Splits and builds file paths with '/' as the only separator, picks a program's settings file
 * from its first argument or its own path, and places a name in the home directory.
 */
#include "common/Paths.h"

#include <cstdlib>

namespace lumora {

std::string ChangeFileExt(const std::string& path, const std::string& ext)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, so "a.d/f" with ".ini" becomes
    // "a.d/f.ini", not "a.ini".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + ext;
    return path.substr(0, dot) + ext;
}

std::string ExtractFileName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProgramIniFileName(int argc, char** argv, const std::string& programPath)
{
    if (argc > 1 && argv[1] != nullptr)
        return argv[1];
    return ChangeFileExt(programPath, ".ini");
}

std::string HomeFilePath(const std::string& name)
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return name;
    std::string dir = home;
    // The string is not empty here, since an empty HOME was handled above.
    if (dir.back() != '/')
        dir += '/';
    return dir + name;
}

} // namespace lumora
