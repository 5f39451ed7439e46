#include "platform/capture/MjpegDecoder.h"

#include <csetjmp>
#include <cstdio>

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

    static State& Of(j_common_ptr cinfo) { return *reinterpret_cast<State*>(cinfo->client_data); }

    static void ErrorExit(j_common_ptr cinfo) { std::longjmp(Of(cinfo).jump, 1); }

    // Warnings that mean damaged or missing data refuse the frame at once; the
    // rest (a few stray bytes before a marker, which many cameras send, and
    // notes about the file's header) leave the picture whole.
    static void EmitMessage(j_common_ptr cinfo, int level)
    {
        if (level != -1)
            return;
        switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            std::longjmp(Of(cinfo).jump, 1);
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
    if (data == nullptr || size < 4 || width <= 0 || height <= 0 || std::int64_t(width) * height > MaxPixels)
        return false;
    State& s = *state_;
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
