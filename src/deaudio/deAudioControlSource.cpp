#include "deaudio/deAudioControlSource.h"

#include "deaudio/TdeAudioConvertor.h"
#include "deaudio/TdeWaveFormat.h"

#include <cstring>

namespace lumora {

namespace {
void SetStereo16(TdeWaveFormat& f, std::uint32_t rate)
{
    f.SetFormatTag(WAVE_FORMAT_PCM);
    f.SetChannels(2);
    f.SetSamplesPerSec(rate);
    f.SetAvgBytesPerSec(rate * 4);
    f.SetBlockAlign(4);
    f.SetBitsPerSample(16);
}
} // namespace

TdeAudioControlSource::TdeAudioControlSource(QObject* Owner) : QObject(Owner)
{
    Conv = new TdeAudioConvertor(this);
    Observer = new TdeAudioObserver(this);
    Observer->Callback = [this](IdeAudioSubject* s, const void* d, std::int32_t n) { AudioReceived(s, d, n); };
    Subject = new TdeAudioSubject(this, &Conv->FormatOut());
    Subject->OnObserverError = [this](IdeAudioSubject* s, IdeAudioObserver* o, const std::exception& e, bool& r) {
        DoObserverError(s, o, e, r);
    };
    // What the subject reports until the first block.
    SetStereo16(Conv->FormatOut(), 11025);
    Conv->SetRequestRealTime(false);
}

TdeAudioControlSource::~TdeAudioControlSource()
{
    // Leave the observed source before the parts go.
    delete Observer;
}

QObject* TdeAudioControlSource::AudioSource() const
{
    return Observer->Subject();
}

void TdeAudioControlSource::SetAudioSource(QObject* Value)
{
    Observer->SetSubject(Value);
}

void* TdeAudioControlSource::QueryInterface(std::string_view iid)
{
    if (iid == IdeAudioObserver::IID)
        return static_cast<IdeAudioObserver*>(Observer);
    if (iid == IdeAudioSubject::IID)
        return static_cast<IdeAudioSubject*>(Subject);
    return nullptr;
}

// The chain is rebuilt for every block, whatever the source's format.
void TdeAudioControlSource::AudioReceived(IdeAudioSubject* Source, const void* Data, std::int32_t Size)
{
    TdeWaveFormat* f = Source->GetFormat();
    Conv->SetActive(false);
    Conv->FormatIn().Assign(*f);
    Conv->FormatOut().SetDefaults();
    SetStereo16(Conv->FormatOut(), 48000);
    Conv->SetActive(true);
    Conv->Convert(Data, Size);
    SplitChannels(Conv->OutputData(), Conv->OutputData() != nullptr ? Conv->OutputSize() : 0);
    DoDataChanged();
}

void TdeAudioControlSource::SplitChannels(const void* Data, std::int32_t Size)
{
    const int n = Size > 0 ? Size / 4 : 0;
    Count = n;
    if (Allocated < n) {
        Allocated = n;
        Left = std::make_unique<std::int16_t[]>(n);
        Right = std::make_unique<std::int16_t[]>(n);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    for (int i = 0; i < n; ++i) {
        Left[i] = static_cast<std::int16_t>(bytes[4 * i] | (bytes[4 * i + 1] << 8));
        Right[i] = static_cast<std::int16_t>(bytes[4 * i + 2] | (bytes[4 * i + 3] << 8));
    }
}

void TdeAudioControlSource::DoDataChanged()
{
    Subject->Notify(Subject, Conv->OutputData(), Conv->OutputSize());
    if (OnDataChanged)
        OnDataChanged(this);
}

void TdeAudioControlSource::DoObserverError(IdeAudioSubject* Sender, IdeAudioObserver* Obs, const std::exception& E,
                                            bool& RaiseException)
{
    if (OnObserverError)
        OnObserverError(Sender, Obs, E, RaiseException);
}

} // namespace lumora
