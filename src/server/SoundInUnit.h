#pragma once
// The sound window: captures the server's sound, meters it, shows its waveform,
// compresses it to the chosen codec, records it to a WAV file and queues it for
// every viewer that wants sound. Hidden until the main window's sound settings
// button shows it; capture goes on whether it is shown or not. Everything here
// runs in the user-interface thread.
#include "server/SoundMeter.h"
#include "server/StreamSound.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QFrame;
class QGroupBox;
class QPushButton;

namespace lumora {
class TdeAudioControlSource;
class TdeAudioConvertor;
class TdeAudioIn;
class TdeOscilloscope;
class TdeRIFFAudioWriter;
class TFileNameEdit;
class TFileStream;
class TFormSize;
class TIniSettings;
class TTrackBar;
class TViewerRegistry;
} // namespace lumora

class TSoundInForm : public QWidget {
    Q_OBJECT
public:
    // Settings and geometry come from iniFileName (none: design values, nothing
    // written). The compressed sound and the codec's format go to viewers
    // (none: nowhere).
    explicit TSoundInForm(const std::string& iniFileName, lumora::TViewerRegistry* viewers = nullptr,
                          QWidget* parent = nullptr);
    ~TSoundInForm() override;

    // Starts capture and conversion and, when FileName is not empty, a WAV
    // recording into that file. On failure nothing is left running and the
    // error goes on to the caller.
    void StartSound(const QString& FileName);
    // Stops all that StartSound started; harmless when nothing runs.
    void StopSound();
    bool Running() const { return running_; }
    // What the stream controls of the main window use of this window.
    lumora::IStreamSound& Stream() { return stream_; }

    // The silence threshold in percent: SelEnd − Position of the meter.
    int SilenceThreshold() const;
    const lumora::sound::TLevelMeter& Meter() const { return meter_; }

    // --- components (objectName = the field name) ----------------------------
    QFrame* Panel1 = nullptr;                       // top edge, 46 high
    QPushButton* BitBtn7 = nullptr;                 // "入力形式": input format chooser
    QPushButton* BitBtn6 = nullptr;                 // "機器(&D)": the desktop's sound settings
    QGroupBox* GroupBox1 = nullptr;                 // codec and recording; disabled while streaming
    QPushButton* BitBtn5 = nullptr;                 // "圧縮形式(&F)": codec chooser
    QCheckBox* IsRecSndCheckBox = nullptr;          // "録音"
    lumora::TFileNameEdit* WavFileNameEdit = nullptr; // the WAV file name
    QPushButton* BitBtn1 = nullptr;                 // close (hides the window)
    QFrame* Panel5 = nullptr;                       // the rest of the window
    lumora::TTrackBar* TrackBar1 = nullptr;         // level (selection) and silence threshold (thumb)
    lumora::TdeOscilloscope* deOscilloscope1 = nullptr;
    lumora::TdeAudioIn* deAudioIn = nullptr;
    lumora::TdeAudioControlSource* deAudioControlSource = nullptr;
    lumora::TdeAudioConvertor* RecordConvert = nullptr; // FormatOut: the codec sent to viewers
    lumora::TFormSize* FormSize1 = nullptr;         // geometry in section LumoSoundForm

    // --- handlers ------------------------------------------------------------------
    void BitBtn5Click();
    void BitBtn6Click();
    void BitBtn7Click();
    void TrackBar1Change();
    void deAudioInAudioRecorded(QObject* Sender, const void* AudioData, std::int32_t AudioDataSize);
    void RecordConvertAudioConverted(QObject* Sender, const void* AudioData, std::int32_t AudioDataSize, bool& Abort);

private:
    void CreateComponents();
    void FormCreate(const std::string& iniFileName);
    void FormDestroy();
    void LoadSettings();
    void SaveSettings();
    // Every setting of the window, bound to its control, in the file's order.
    lumora::TIniSettings Settings();
    // Hands the codec format to the network side, which answers format requests with it.
    void PublishFormat();

    // The window as the stream controls see it.
    class TStreamSide final : public lumora::IStreamSound {
    public:
        explicit TStreamSide(TSoundInForm& form) : form_(form) {}
        bool Running() const override;
        bool RecordChecked() const override;
        std::string WavFileName() const override;
        void StartSound(const std::string& fileName) override;
        void StopSound() override;
        void SetControlsEnabled(bool enabled) override;

    private:
        TSoundInForm& form_;
    };

    std::string iniFileName_;
    lumora::TViewerRegistry* viewers_ = nullptr;
    TStreamSide stream_{*this};
    std::unique_ptr<lumora::TFileStream> WavStream;     // the running recording's file
    std::unique_ptr<lumora::TdeRIFFAudioWriter> Writer; // its writer; declared after it, so it goes first
    lumora::sound::TLevelMeter meter_;                  // Level, ShownLevel, SoundGate
    bool running_ = false;
};
