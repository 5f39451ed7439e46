// The viewer's reply handling on an arbitrary stream from a server: header,
// size check, dispatch, picture decode, and the sound road (FormatReply into
// the converter's input format, its check and chain build, then every sound
// reply converted to the device's format). The device itself is left out.
#include "FuzzInput.h"

#include "client/LumoClientMainUnit.h"
#include "client/PictureDecoder.h"
#include "client/SoundSlicer.h"
#include "common/Protocol.h"
#include "common/Streams.h"
#include "deaudio/TdeAudioConvertor.h"

#include <cstdint>
#include <exception>

using namespace lumora;

namespace {

class Sound {
public:
    Sound()
    {
        out_.SetPcm(44100, 1, 16);
        convertor_.SetRequestRealTime(false);
        convertor_.OnAudioConverted = [](QObject*, const void*, std::int32_t, bool&) {};
    }
    void Start(const std::uint8_t* format, std::size_t size)
    {
        TMemoryStream stream;
        stream.WriteBuffer(format, std::int64_t(size));
        stream.Seek(0, TSeekOrigin::Beginning);
        convertor_.FormatIn().ReadData(stream);
        convertor_.SetFormatOut(out_);
        convertor_.SetActive(false);
        convertor_.SetActive(true);
        slicer_.Reset(convertor_.FormatIn().BlockAlign());
    }
    void Play(const std::uint8_t* data, std::size_t size)
    {
        slicer_.Feed(data, size, [this](const std::uint8_t* piece, std::size_t n) {
            convertor_.Convert(piece, std::int32_t(n));
        });
    }

private:
    TdeWaveFormat out_;
    TdeAudioConvertor convertor_;
    TSoundSlicer slicer_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    Sound sound;
    // The first reply answers the format request, the others polls.
    for (bool first = true; input.Left() >= TPacketHeader::WireSize; first = false) {
        const std::uint8_t* head = nullptr;
        input.Take(TPacketHeader::WireSize, head);
        const TPacketHeader reply = TPacketHeader::Decode(head);
        if (reply.Size == 0)
            continue;
        // An oversized reply or one cut short ends the connection.
        if (reply.Size > TForm1::MaxReplySize || reply.Size > input.Left())
            break;
        const std::uint8_t* payload = nullptr;
        input.Take(reply.Size, payload);
        try {
            if (first) {
                if (reply.Kind == packet::KindFormat)
                    sound.Start(payload, reply.Size);
            } else if (reply.Kind == packet::KindData && reply.SubKind == packet::SubKindImage) {
                DecodePicture(payload, reply.Size);
            } else if (reply.Kind == packet::KindData && reply.SubKind == packet::SubKindSound) {
                sound.Play(payload, reply.Size);
            }
        } catch (const std::exception&) {
            // The viewer shows the message and goes on with the next poll.
        }
    }
    return 0;
}
