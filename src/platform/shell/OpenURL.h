#pragma once
// Opens an address in the desktop's default browser. Returns false when the
// desktop could not hand it on; callers that do not care ignore the result.
#include <string>

namespace lumora::shell {
bool OpenURL(const std::string& url);
} // namespace lumora::shell
