#pragma once
// The host box's text is "host:port". Only the first colon splits; a port text
// that is empty or not a number gives the default port.
#include <string>

namespace lumora {

struct THostAddress {
    std::string Host;
    int Port = 0;
};

THostAddress SplitHostText(const std::string& text, int defaultPort);

} // namespace lumora
