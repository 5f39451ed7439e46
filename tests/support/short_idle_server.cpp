// The server program with a shorter idle limit, for tests that watch it close
// connections with which nothing moves: LUMORA_TEST_IDLE_LIMIT_MS milliseconds.
// Everything else is the program as users start it.
#include "server/ServerApp.h"
#include "server/ServerSetUnit.h"
#include "widgets/HandlerGuard.h"

#include <QTimer>

#include <chrono>

int main(int argc, char** argv)
{
    lumora::TLumoraApplication app(argc, argv);
    const int limitMs = qEnvironmentVariableIntValue("LUMORA_TEST_IDLE_LIMIT_MS");
    // Runs as the message loop starts, once the windows exist and before any
    // viewer can have found the window the tests wait for.
    QTimer::singleShot(0, [limitMs] {
        if (ServerSetForm != nullptr && limitMs > 0)
            ServerSetForm->TCPServer.SetIdleLimit(std::chrono::milliseconds(limitMs));
    });
    return lumora::RunServer(argc, argv);
}
