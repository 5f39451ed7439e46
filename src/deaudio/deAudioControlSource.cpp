/*
 * Wires a converter, an observer and a subject, all child objects, into a pipeline. Each block
 * reaching the observer is converted to 48000 Hz 16-bit stereo and split into left and right
 * sample arrays. The converted bytes are then published through the subject, and only after that
 * does OnDataChanged fire. The subject reports the converter's output format object, so its
 * observers see the converted data. The sample arrays only grow and are reused from one block to
 * the next.
 */
#include "deaudio/deAudioControlSource.h"

#include "deaudio/TdeAudioConvertor.h"
#include "deaudio/TdeWaveFormat.h"

#include <cstring>

namespace lumora {

TdeAudioControlSource::TdeAudioControlSource(QObject* Owner) : QObject(Owner)
{
    Conv = new TdeAudioConvertor(this);
    Observer = new TdeAudioObserver(this);
    Observer->Callback = [this](IdeAudioSubject* s, const void* d, std::int32_t n) { AudioReceived(s, d, n); };
    // The subject is bound to the converter's FormatOut object itself, so whatever that object
    // holds is what observers are told.
    Subject = new TdeAudioSubject(this, &Conv->FormatOut());
    Subject->OnObserverError = [this](IdeAudioSubject* s, IdeAudioObserver* o, const std::exception& e, bool& r) {
        DoObserverError(s, o, e, r);
    };
    // What the subject reports until the first block.
    Conv->FormatOut().SetPcm(11025, 2, 16);
    Conv->SetRequestRealTime(false);
}

TdeAudioControlSource::~TdeAudioControlSource()
{
    // Leave the observed source before the parts (children) go.
    Observer->SetSubject(nullptr);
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

// Every block is converted on its own, by a chain opened afresh for it: what a
// stage held back from the block before is dropped, whatever the source's format.
void TdeAudioControlSource::AudioReceived(IdeAudioSubject* Source, const void* Data, std::int32_t Size)
{
    Conv->FormatIn().Assign(*Source->GetFormat());
    // Set again on every block, because Reopen builds the chain from whatever FormatIn and
    // FormatOut hold at that moment.
    Conv->FormatOut().SetPcm(48000, 2, 16);
    Conv->Reopen();
    Conv->Convert(Data, Size);
    // A null output counts as an empty block: Count becomes 0 and the arrays keep their old
    // contents.
    SplitChannels(Conv->OutputData(), Conv->OutputData() != nullptr ? Conv->OutputSize() : 0);
    DoDataChanged();
}

void TdeAudioControlSource::SplitChannels(const void* Data, std::int32_t Size)
{
    // Each frame is four bytes (two 16-bit channels), so 4800 bytes give 1200 frames; a trailing
    // partial frame is dropped.
    const int n = Size > 0 ? Size / 4 : 0;
    Count = n;
    // Memory is reallocated only to grow; shorter blocks reuse the arrays, and Count tells how
    // much of them is valid.
    if (Allocated < n) {
        Allocated = n;
        Left = std::make_unique<std::int16_t[]>(n);
        Right = std::make_unique<std::int16_t[]>(n);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    for (int i = 0; i < n; ++i) {
        // Two little-endian bytes make one signed sample: the bytes 0x34 and 0x12 give 0x1234.
        Left[i] = static_cast<std::int16_t>(bytes[4 * i] | (bytes[4 * i + 1] << 8));
        Right[i] = static_cast<std::int16_t>(bytes[4 * i + 2] | (bytes[4 * i + 3] << 8));
    }
}

void TdeAudioControlSource::DoDataChanged()
{
    // Observers get the converted bytes, which match the format the subject reports.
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
