#pragma once
// The server's program entry as a function, so tests can run it in process.
namespace lumora {

// Creates the three windows (main, network, sound), runs the message loop until
// the main window closes, frees the windows last created first.
int RunServer(int argc, char** argv);

} // namespace lumora
