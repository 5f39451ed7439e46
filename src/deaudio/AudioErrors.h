#pragma once
// The audio family's exceptions, its fixed English message texts, and the
// translation of a device or compression manager result code into an exception.
#include "common/Errors.h"
#include "common/MMSystem.h"

#include <string>

namespace lumora {

// Root of every error raised by the audio components.
class EACMError : public ELumoraError {
public:
    using ELumoraError::ELumoraError;
};
// Codec driver queries of the catalogue.
class EACMCodecError : public EACMError {
public:
    using EACMError::EACMError;
};
// Format choice, suggestion and conversion.
class EACMConversionError : public EACMError {
public:
    using EACMError::EACMError;
};
// Base of the display components' errors.
class EACMControlError : public EACMError {
public:
    using EACMError::EACMError;
};
class EOscilloscopeError : public EACMControlError {
public:
    using EACMControlError::EACMControlError;
};
// Device state errors.
class EACMAudioIOError : public EACMError {
public:
    using EACMError::EACMError;
};
class EACMAudioInError : public EACMAudioIOError {
public:
    using EACMAudioIOError::EACMAudioIOError;
};
class EACMAudioOutError : public EACMAudioIOError {
public:
    using EACMAudioIOError::EACMAudioIOError;
};

// Every message text of the audio family, kept together.
namespace AudioConsts {
inline constexpr const char* SCannotObserveSelf = "Component cannot observe itself.";
inline constexpr const char* SNotAudioSubject = "The selected component is not an audio subject.";
inline constexpr const char* SFormatBufferTooSmall = "The wave format buffer is too small.";
inline constexpr const char* SConversionNotPossible = "Conversion not possible.";
inline constexpr const char* SWhileActive = "Cannot perform this action while active.";
inline constexpr const char* SWhileNotActive = "Cannot perform this action while not active.";
inline constexpr const char* SAudioTooLarge = "Audio is too large to fit into conversion buffer";
inline constexpr const char* SErrorSelectingFormat = "Error selecting format.";
inline constexpr const char* SErrorDriverDetails = "Error retrieving driver details.";
inline constexpr const char* SErrorDriverPriority = "Error retrieving driver priority.";
inline constexpr const char* SErrorOpeningDriver = "Error opening driver.";
inline constexpr const char* SErrorFormatSize = "Error while requesting size of Wave format.";
inline constexpr const char* SErrorEnumeratingFormats = "Error while enumerating formats.";
inline constexpr const char* SErrorClosingDriver = "Error while closing driver.";
inline constexpr const char* SCannotAllocateMemory = "Cannot allocate global memory.";
inline constexpr const char* SInvalidInputBufferSize = "Invalid input buffer size.";
} // namespace AudioConsts

// The message for a non-zero result code: the context line (when not empty),
// CR LF, then the code's text.
std::string MMResultMessage(MMRESULT Code, const std::string& Context);

// Returns when Code is 0; otherwise raises E with MMResultMessage's text.
template <class E>
void CheckMMResult(MMRESULT Code, const std::string& Context = {})
{
    if (Code != MMSYSERR_NOERROR)
        throw E(MMResultMessage(Code, Context));
}

} // namespace lumora
