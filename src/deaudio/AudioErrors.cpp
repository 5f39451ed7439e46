/*
 * Turns a device or compression manager result code into a message: an optional context line, CR
 * LF, then a fixed English text for a known code or a generic text carrying the number.
 */
#include "deaudio/AudioErrors.h"

#include <cstdio>

namespace lumora {

namespace {
const char* CodeText(MMRESULT Code)
{
    // Codes without a text here, MMSYSERR_ERROR and ACMERR_CANCELED among them, give nullptr so
    // that the caller uses the numbered text.
    switch (Code) {
    case MMSYSERR_BADDEVICEID: return "Bad device ID.";
    case MMSYSERR_NOTENABLED: return "Driver not enabled.";
    case MMSYSERR_ALLOCATED: return "Device already allocated.";
    case MMSYSERR_INVALHANDLE: return "The specified handle is invalid.";
    case MMSYSERR_NODRIVER: return "A suitable driver is not available to provide valid format selections.";
    case MMSYSERR_NOMEM: return "The system is unable to allocate resources.";
    case MMSYSERR_NOTSUPPORTED: return "Function not supported.";
    case MMSYSERR_INVALFLAG: return "At least one flag is invalid.";
    case MMSYSERR_INVALPARAM: return "At least one parameter is invalid.";
    case MMSYSERR_HANDLEBUSY: return "Device handle in use.";
    case WAVERR_BADFORMAT: return "The selected audio format is not supported on this machine.";
    case WAVERR_STILLPLAYING: return "Audio device is still playing.";
    case WAVERR_UNPREPARED: return "Cannot perform this action on a header that has not been prepared.";
    case WAVERR_SYNC: return "Device is synchronous.";
    case ACMERR_NOTPOSSIBLE: return "The requested operation cannot be performed.";
    case ACMERR_BUSY: return "The conversion stream is already in use.";
    case ACMERR_UNPREPARED: return "Cannot perform this action on a header that has not been prepared.";
    default: return nullptr;
    }
}
} // namespace

std::string MMResultMessage(MMRESULT Code, const std::string& Context)
{
    // An empty context adds neither a line nor CR LF, so the message is the code's text alone.
    std::string message = Context.empty() ? std::string() : Context + "\r\n";
    if (const char* text = CodeText(Code))
        return message + text;
    char buffer[80];
    // Code 1, which has no text, gives "An unexpected error has occurred (code #1).".
    std::snprintf(buffer, sizeof buffer, "An unexpected error has occurred (code #%d).", static_cast<int>(Code));
    return message + buffer;
}

} // namespace lumora
