/*
 * Creates the application object first, then runs the client with the same arguments.
 */
#include "client/ClientApp.h"
#include "widgets/HandlerGuard.h"

int main(int argc, char** argv)
{
    lumora::TLumoraApplication app(argc, argv);
    return lumora::RunClient(argc, argv);
}
