#pragma once
// The server's program entry as a function, so tests can run it in process.
#include <functional>

namespace lumora {

class TStreamService;

// Creates the stream service and the three windows (main, network, sound),
// runs the message loop until the main window closes, frees the windows last
// created first and the service after them. adjust, when given, is shown the
// service before any window exists (test programs shorten its limits there).
int RunServer(int argc, char** argv, const std::function<void(TStreamService&)>& adjust = {});

} // namespace lumora
