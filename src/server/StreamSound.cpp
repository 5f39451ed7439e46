/*
 * Adapts the global sound window to IStreamSound. Each call looks up SoundInForm anew; while it is
 * null, queries answer false or an empty name and commands do nothing. StreamSound hands out the
 * current implementation, which tests may replace.
 */
#include "server/StreamSound.h"

#include "server/SoundInUnit.h"
#include "widgets/TFileNameEdit.h"

#include <QCheckBox>
#include <QGroupBox>

namespace lumora {
namespace {

// The sound window, reached through its global reference at each call.
class SoundWindow final : public IStreamSound {
public:
    bool Running() const override { return SoundInForm != nullptr && SoundInForm->Running(); }
    bool RecordChecked() const override { return SoundInForm != nullptr && SoundInForm->IsRecSndCheckBox->isChecked(); }
    std::string WavFileName() const override
    {
        return SoundInForm != nullptr ? SoundInForm->WavFileNameEdit->Text().toStdString() : std::string();
    }
    void StartSound(const std::string& fileName) override
    {
        if (SoundInForm != nullptr)
            SoundInForm->StartSound(QString::fromStdString(fileName));
    }
    void StopSound() override
    {
        if (SoundInForm != nullptr)
            SoundInForm->StopSound();
    }
    void SetControlsEnabled(bool enabled) override
    {
        if (SoundInForm != nullptr)
            SoundInForm->GroupBox1->setEnabled(enabled);
    }
};

SoundWindow window;
IStreamSound* current = &window; // UI thread

} // namespace

IStreamSound& StreamSound()
{
    return *current;
}

void SetStreamSoundForTesting(IStreamSound* sound)
{
    // Passing nullptr puts the window adapter back.
    current = sound != nullptr ? sound : &window;
}

} // namespace lumora
