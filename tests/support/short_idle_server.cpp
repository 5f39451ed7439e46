// The server program with a shorter idle limit, for tests that watch it close
// connections with which nothing moves: LUMORA_TEST_IDLE_LIMIT_MS milliseconds.
// Everything else is the program as users start it.
#include "server/ServerApp.h"
#include "server/StreamService.h"
#include "widgets/HandlerGuard.h"

#include <chrono>

int main(int argc, char** argv)
{
    lumora::TLumoraApplication app(argc, argv);
    const int limitMs = qEnvironmentVariableIntValue("LUMORA_TEST_IDLE_LIMIT_MS");
    // Before the network window starts listening: every connection has the limit.
    return lumora::RunServer(argc, argv, [limitMs](lumora::TStreamService& service) {
        if (limitMs > 0)
            service.TCPServer.SetIdleLimit(std::chrono::milliseconds(limitMs));
    });
}
