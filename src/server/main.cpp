/*
 * Builds the application object, then runs the server with the same arguments.
 */
#include "server/ServerApp.h"
#include "widgets/HandlerGuard.h"

int main(int argc, char** argv)
{
    lumora::TLumoraApplication app(argc, argv);
    return lumora::RunServer(argc, argv);
}
