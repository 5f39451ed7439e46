#pragma once
// What the stream controls need of the sound window: whether sound runs, its
// record box and file name, start and stop, and locking its codec and recording
// controls. By default this is the sound window itself (nothing while there is
// none); tests install a recorder in its place.
#include <string>

namespace lumora {

class IStreamSound {
public:
    virtual ~IStreamSound() = default;
    virtual bool Running() const = 0;
    virtual bool RecordChecked() const = 0;       // IsRecSndCheckBox
    virtual std::string WavFileName() const = 0;  // WavFileNameEdit
    // An empty name: no WAV file.
    virtual void StartSound(const std::string& fileName) = 0;
    virtual void StopSound() = 0;
    virtual void SetControlsEnabled(bool enabled) = 0; // GroupBox1
};

IStreamSound& StreamSound();
// nullptr restores the sound window.
void SetStreamSoundForTesting(IStreamSound* sound);

} // namespace lumora
