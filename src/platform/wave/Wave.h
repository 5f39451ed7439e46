#pragma once
// Wave input and output devices on ALSA, with the operations, result codes and
// notices that the audio device components expect of the system's wave layer.
//
// A device is opened with a wave format and a callback target, a QObject that
// lives on the owning component's thread. Each open device runs one named worker
// thread that fills (input) or drains (output) the queued buffers in real time;
// a finished buffer is reported by a WaveNotice delivered on the target's thread,
// never by calling into it from the worker. The wave mapper is ALSA's "default" device.
#include "common/MMSystem.h"

#include <QEvent>

#include <cstdint>
#include <string>

class QObject;

namespace lumora::wave {

// Device notices, numbered as the window messages they stand for.
inline constexpr std::uint32_t MM_WOM_OPEN = 0x3BB;
inline constexpr std::uint32_t MM_WOM_CLOSE = 0x3BC;
inline constexpr std::uint32_t MM_WOM_DONE = 0x3BD;
inline constexpr std::uint32_t MM_WIM_OPEN = 0x3BE;
inline constexpr std::uint32_t MM_WIM_CLOSE = 0x3BF;
inline constexpr std::uint32_t MM_WIM_DATA = 0x3C0;

// Device numbers and open flags.
inline constexpr std::uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
inline constexpr std::uint32_t WAVE_FORMAT_QUERY = 0x0001;
inline constexpr std::uint32_t WAVE_MAPPED = 0x0004;
inline constexpr std::uint32_t CALLBACK_NULL = 0x00000;
inline constexpr std::uint32_t CALLBACK_WINDOW = 0x10000;

// Header flags.
inline constexpr std::uint32_t WHDR_DONE = 0x01;
inline constexpr std::uint32_t WHDR_PREPARED = 0x02;
inline constexpr std::uint32_t WHDR_BEGINLOOP = 0x04;
inline constexpr std::uint32_t WHDR_ENDLOOP = 0x08;
inline constexpr std::uint32_t WHDR_INQUEUE = 0x10;

// One device buffer. From add/write until its notice the device owns the header
// and its data (the worker writes them under the device's lock); from the notice
// on they belong to the caller again.
struct WAVEHDR {
    char* lpData = nullptr;
    std::uint32_t dwBufferLength = 0;
    std::uint32_t dwBytesRecorded = 0;
    std::uintptr_t dwUser = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t dwLoops = 0;
    WAVEHDR* lpNext = nullptr;
    std::uintptr_t reserved = 0;
};

// Handles are serial numbers that are never reused, so a notice from an earlier
// opening can always be told apart from one of the current opening.
enum class HWAVEIN : std::uintptr_t {};
enum class HWAVEOUT : std::uintptr_t {};

// A device notice on its way to the callback target: Msg is one of the MM_W*M_*
// codes, WParam the device handle, LParam the finished header (0 for open and close).
class WaveNotice : public QEvent {
public:
    WaveNotice(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);
    static QEvent::Type EventType();

    std::uint32_t Msg;
    std::uintptr_t WParam;
    std::intptr_t LParam;
};

// The ALSA device the wave mapper stands for ("default" unless changed, as an
// operator would pick a preferred device in the system's sound settings).
void SetMapperDevice(bool input, const std::string& alsaName);
std::string MapperDevice(bool input);

MMRESULT waveInOpen(HWAVEIN* phwi, std::uint32_t deviceId, const WAVEFORMATEX* format, QObject* callback,
                    std::uintptr_t instance, std::uint32_t flags);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* header, std::uint32_t headerSize);
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* header, std::uint32_t headerSize);
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* header, std::uint32_t headerSize);
MMRESULT waveInStart(HWAVEIN hwi);
MMRESULT waveInReset(HWAVEIN hwi);
MMRESULT waveInClose(HWAVEIN hwi);

MMRESULT waveOutOpen(HWAVEOUT* phwo, std::uint32_t deviceId, const WAVEFORMATEX* format, QObject* callback,
                     std::uintptr_t instance, std::uint32_t flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* header, std::uint32_t headerSize);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* header, std::uint32_t headerSize);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* header, std::uint32_t headerSize);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
MMRESULT waveOutReset(HWAVEOUT hwo);
MMRESULT waveOutClose(HWAVEOUT hwo);

// What an output device holds, in frames, from the device's own delay.
struct WaveOutDelay {
    std::uint32_t queued = 0;  // written or queued sound not yet played
    std::uint32_t total = 0;   // until a frame queued now is heard, silence played ahead counted
};
MMRESULT waveOutGetDelay(HWAVEOUT hwo, WaveOutDelay* delay);

} // namespace lumora::wave
