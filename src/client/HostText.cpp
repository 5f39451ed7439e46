#include "client/HostText.h"

#include <charconv>

namespace lumora {

THostAddress SplitHostText(const std::string& text, int defaultPort)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return {text, defaultPort};
    const std::string portText = text.substr(colon + 1);
    int port = 0;
    const char* first = portText.data();
    const char* last = first + portText.size();
    // A leading '+' or surrounding blanks are not part of a port.
    const auto [end, ec] = std::from_chars(first, last, port);
    if (portText.empty() || ec != std::errc() || end != last)
        port = defaultPort;
    return {text.substr(0, colon), port};
}

} // namespace lumora
