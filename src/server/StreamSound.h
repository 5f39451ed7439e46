#pragma once
// What the stream controls need of the sound window: whether sound runs, its
// record box and file name, start and stop, and locking its codec and recording
// controls. The sound window offers it (TSoundInForm::Stream); tests put a
// recorder in its place.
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


} // namespace lumora
