#include "platform/capture/MjpegDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace lumora::capture {
namespace {

// A progressive frame may carry thousands of scans that cost time and add nothing.
constexpr int kMaxScans = 500;
// Rows handed to the library per call: a whole row group of the widest sampling,
// so that it writes them in place instead of through a row buffer of its own.
constexpr int kRowsPerCall = 16;

} // namespace

// Only C frames and trivially destructible locals lie between the setjmp in
// Decode and the longjmp out of the library's callbacks.
struct MjpegDecoder::State {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool ranDry = false; // the frame's bytes ended before the library was done

    static State& Of(j_common_ptr cinfo) { return *reinterpret_cast<State*>(cinfo->client_data); }

    static void ErrorExit(j_common_ptr cinfo) { std::longjmp(Of(cinfo).jump, 1); }

    // The library's warnings leave a frame it can decode: a missing end marker,
    // bytes between markers, a damaged segment between restart markers (only that
    // segment is lost). A frame is refused when data is missing for the rest of
    // the picture: the source ran dry before the entropy data ended, or damage in
    // a scan without restart markers, from which the decoder cannot resynchronise.
    static void EmitMessage(j_common_ptr cinfo, int level)
    {
        if (level != -1)
            return;
        State& s = Of(cinfo);
        switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
            s.ranDry = true;
            break;
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
            if (s.ranDry || reinterpret_cast<j_decompress_ptr>(cinfo)->restart_interval == 0)
                std::longjmp(s.jump, 1);
            break;
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            std::longjmp(s.jump, 1);
        default:
            break;
        }
    }

    static void Progress(j_common_ptr cinfo)
    {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMaxScans)
            std::longjmp(Of(cinfo).jump, 1);
    }
};

MjpegDecoder::MjpegDecoder() : state_(std::make_unique<State>()) {}

MjpegDecoder::~MjpegDecoder() = default;

bool MjpegDecoder::Decode(const std::uint8_t* data, std::size_t size, int width, int height, lumora::image::TIEBitmap& out)
{
    if (data == nullptr || width <= 0 || height <= 0 || std::int64_t(width) * height > MaxPixels)
        return false;
    // Some cameras send a few bytes before the start marker.
    const std::uint8_t* start = data;
    const std::uint8_t* const end = data + size;
    while (end - start >= 4 && !(start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF)) {
        start = static_cast<const std::uint8_t*>(std::memchr(start + 1, 0xFF, std::size_t(end - start - 1)));
        if (start == nullptr)
            return false;
    }
    return end - start >= 4 && DecodeFrom(start, std::size_t(end - start), width, height, out);
}

bool MjpegDecoder::DecodeFrom(const std::uint8_t* data, std::size_t size, int width, int height,
                              lumora::image::TIEBitmap& out)
{
    State& s = *state_;
    s.ranDry = false;
    jpeg_decompress_struct& cinfo = s.cinfo;
    cinfo = {};
    cinfo.err = jpeg_std_error(&s.err);
    s.err.error_exit = State::ErrorExit;
    s.err.emit_message = State::EmitMessage;
    s.progress.progress_monitor = State::Progress;
    // A fresh object for every frame: a frame without tables takes the standard
    // ones, never those an earlier frame defined.
    if (setjmp(s.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.client_data = &s;
    cinfo.mem->max_memory_to_use = 512L * 1024 * 1024;
    cinfo.progress = &s.progress;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width != JDIMENSION(width)
        || cinfo.image_height != JDIMENSION(height)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    out.Allocate(width, height, lumora::image::TIEPixelFormat::ie24RGB);
    JSAMPROW rows[kRowsPerCall];
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION first = cinfo.output_scanline;
        JDIMENSION n = 0;
        for (; n < kRowsPerCall && first + n < cinfo.output_height; ++n)
            rows[n] = out.Scanline(int(first + n));
        if (jpeg_read_scanlines(&cinfo, rows, n) == 0)
            break; // the source ran dry: the warning above has already jumped
    }
    // Every row is in place; what follows the last scan is not needed.
    const bool whole = cinfo.output_scanline == cinfo.output_height;
    jpeg_destroy_decompress(&cinfo);
    return whole;
}

} // namespace lumora::capture
