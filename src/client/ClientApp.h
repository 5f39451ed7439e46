#pragma once
namespace lumora {

// The viewer's program entry: creates the main window, runs the message loop.
int RunClient(int argc, char** argv);

} // namespace lumora
