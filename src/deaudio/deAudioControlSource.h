#pragma once
// The waveform display's data source: observes an audio source, converts each
// block to 16-bit stereo PCM at 48000 Hz, splits it into a left and a right
// array of samples, and tells its controls that new data is there.
#include "deaudio/AudioFramework.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

namespace lumora {

class TdeAudioConvertor;
class TdeWaveFormat;

class TdeAudioControlSource : public QObject, public IInterface {
    Q_OBJECT
public:
    explicit TdeAudioControlSource(QObject* Owner = nullptr);
    ~TdeAudioControlSource() override;

    // The observed component (an audio subject), or none.
    QObject* AudioSource() const;
    void SetAudioSource(QObject* Value);

    // The last block with data, one entry per sample frame; null until then.
    const std::int16_t* LeftSamples() const { return Left.get(); }
    const std::int16_t* RightSamples() const { return Right.get(); }
    int SampleCount() const { return Count; }
    int Capacity() const { return Allocated; }

    IdeAudioObserver* GetAudioObserver() { return Observer; }
    IdeAudioSubject* GetAudioSubject() { return Subject; }
    void* QueryInterface(std::string_view iid) override;

    TdeAudioConvertor* Convertor() const { return Conv; }

    // Splits a block of the display format into the two arrays.
    void SplitChannels(const void* Data, std::int32_t Size);

    std::function<void(QObject* Sender)> OnDataChanged; // UI thread
    TObserverErrorEvent OnObserverError;                 // UI thread

protected:
    virtual void AudioReceived(IdeAudioSubject* Source, const void* Data, std::int32_t Size);
    virtual void DoDataChanged();
    virtual void DoObserverError(IdeAudioSubject* Sender, IdeAudioObserver* Observer, const std::exception& E,
                                 bool& RaiseException);

private:
    TdeAudioObserver* Observer; // child
    TdeAudioSubject* Subject;   // child; its format is the display format
    TdeAudioConvertor* Conv;    // child
    std::unique_ptr<std::int16_t[]> Left;
    std::unique_ptr<std::int16_t[]> Right;
    int Count = 0;
    int Allocated = 0; // only grows
};

} // namespace lumora
