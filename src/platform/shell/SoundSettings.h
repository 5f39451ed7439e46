#pragma once
// Opens the desktop's sound settings on the page of the input devices.
#include <QString>

namespace lumora::shell {

// Starts the first installed sound settings program without waiting for it and
// without a shell. Returns the program started, or an empty text when none
// could be started; callers ignore the outcome.
QString OpenSoundInputSettings();

} // namespace lumora::shell
