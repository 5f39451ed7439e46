/*
 * Encodes working pictures to JPEG in memory through libjpeg, with a destination manager that
 * writes into a caller's std::vector, and offers one-shot encode and decode helpers. TJpegEncoder
 * keeps one compress object across calls: its constructor installs the error handler and the
 * vector destination. Each Encode points the destination at the output vector, re-arms the error
 * jump, and runs the library's start, write-rows and finish steps. The decode helpers build a
 * TJpegDecoder per call and turn its false result into EImageError.
 */
#include "platform/image/Jpeg.h"

#include "platform/image/JpegErrorManager.h"

#include <algorithm>
#include <new>

#include <jerror.h>

namespace lumora::image {
namespace {

// Destination that writes into a std::vector and keeps its capacity.
struct VectorDestination {
    // pub comes first, so the pointer the library holds in cinfo->dest can be cast back to the
    // whole struct.
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out;
};

constexpr std::size_t MinChunk = 64 * 1024;

void InitDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    std::vector<std::uint8_t>& out = *dest->out;
    if (out.capacity() < MinChunk)
        out.reserve(MinChunk);
    // Use the whole capacity; the unused tail is cut off at the end.
    out.resize(out.capacity());
    dest->pub.next_output_byte = out.data();
    dest->pub.free_in_buffer = out.size();
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    std::vector<std::uint8_t>& out = *dest->out;
    const std::size_t used = out.size();
    bool grown = true;
    try {
        // Called when the buffer is full, so used is the whole size: 64 KiB doubles to 128 KiB,
        // and writing resumes at byte 65536.
        out.resize(used * 2);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) // jump only once the exception is gone
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->pub.next_output_byte = out.data() + used;
    dest->pub.free_in_buffer = out.size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // Cuts off the unwritten tail while the vector keeps its capacity, so the next frame starts
    // with a buffer this large.
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

} // namespace

struct TJpegEncoder::Impl {
    jpeg_compress_struct cinfo{};
    TJpegErrorManager err{};
    VectorDestination dest{};
    bool created = false;
};

TJpegEncoder::TJpegEncoder() : impl_(std::make_unique<Impl>())
{
    Impl& m = *impl_;
    InitJpegErrors(m.err);
    m.cinfo.err = &m.err.pub;
    // Armed before jpeg_create_compress so a failure while creating reaches the throw; created
    // then stays false and the destructor skips the destroy.
    if (setjmp(m.err.jump))
        throw EImageError(m.err.message);
    jpeg_create_compress(&m.cinfo);
    m.created = true;
    m.dest.pub.init_destination = InitDestination;
    m.dest.pub.empty_output_buffer = EmptyOutputBuffer;
    m.dest.pub.term_destination = TermDestination;
    m.cinfo.dest = &m.dest.pub;
}

TJpegEncoder::~TJpegEncoder()
{
    if (impl_->created)
        jpeg_destroy_compress(&impl_->cinfo);
}

void TJpegEncoder::Encode(const TIEBitmap& picture, int quality, int smoothing, std::vector<std::uint8_t>& out)
{
    J_COLOR_SPACE space;
    int components;
    switch (picture.PixelFormat()) {
    case TIEPixelFormat::ie24RGB: space = JCS_EXT_BGR; components = 3; break;
    case TIEPixelFormat::ie8g: space = JCS_GRAYSCALE; components = 1; break;
    default: throw EImageError("JPEG: only 24-bit and gray pictures can be encoded");
    }
    if (picture.IsEmpty())
        throw EImageError("JPEG: the picture is empty");

    Impl& m = *impl_;
    jpeg_compress_struct& cinfo = m.cinfo;
    m.dest.out = &out;
    // Re-armed in each Encode so the jump lands in a live frame; the abort resets the compressor
    // so the encoder can encode again.
    if (setjmp(m.err.jump)) {
        jpeg_abort_compress(&cinfo);
        out.clear();
        throw EImageError(m.err.message);
    }
    cinfo.image_width = JDIMENSION(picture.Width());
    cinfo.image_height = JDIMENSION(picture.Height());
    cinfo.input_components = components;
    // Set before jpeg_set_defaults, which chooses its defaults from the input colour space.
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 0, 100), TRUE);
    cinfo.smoothing_factor = std::clamp(smoothing, 0, 100);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[16];
        JDIMENSION n = 0;
        while (n < 16 && cinfo.next_scanline + n < cinfo.image_height) {
            // The library takes non-const row pointers; rows are rebuilt from next_scanline each
            // pass, so a height of 40 is written as 16, 16, then 8 rows.
            rows[n] = const_cast<JSAMPROW>(picture.Scanline(int(cinfo.next_scanline + n)));
            ++n;
        }
        jpeg_write_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_compress(&cinfo);
}

std::vector<std::uint8_t> SaveToJpeg(const TIEBitmap& picture, int quality, int smoothing)
{
    TJpegEncoder encoder;
    std::vector<std::uint8_t> out;
    encoder.Encode(picture, quality, smoothing, out);
    return out;
}

void LoadFromJpeg(const std::uint8_t* data, std::size_t size, TIEBitmap& out)
{
    TJpegDecoder decoder(TJpegDecoder::TSource::Picture);
    if (!decoder.Decode(data, size, out))
        throw EImageError(decoder.Error());
}

void LoadFromJpegBGRX(const std::uint8_t* data, std::size_t size, const TJpegRows& target)
{
    TJpegDecoder decoder(TJpegDecoder::TSource::Picture);
    if (!decoder.Decode(data, size, TJpegLayout::BGRX, target))
        throw EImageError(decoder.Error());
}

} // namespace lumora::image
