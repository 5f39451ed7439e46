#include "platform/image/JpegDecoder.h"

#include "platform/image/JpegErrorManager.h"
#include "platform/image/PictureLimits.h"

#include <jerror.h>

#include <algorithm>
#include <cstring>

namespace lumora::image {
namespace {

// Every 8x8 block of every component: what each scan of all components walks.
std::int64_t Blocks(const jpeg_decompress_struct& cinfo)
{
    std::int64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += std::int64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
    return blocks;
}

// What the header alone tells against decoding the picture, or nullptr.
const char* HeaderRefusal(const jpeg_decompress_struct& cinfo, std::size_t size, int width, int height)
{
    if (std::int64_t(cinfo.image_width) * std::int64_t(cinfo.image_height) > MaxDecodePixels
        || cinfo.image_width > JDIMENSION(MaxPictureSide) || cinfo.image_height > JDIMENSION(MaxPictureSide))
        return "JPEG: picture too large";
    if ((width != 0 || height != 0)
        && (cinfo.image_width != JDIMENSION(width) || cinfo.image_height != JDIMENSION(height)))
        return "JPEG: the picture is not of the size expected";
    // A file far shorter than what it declares would make the decoder zero and
    // convert a whole picture, and, when progressive, keep coefficients for all
    // of it, from a few bytes.
    if (Blocks(cinfo) > std::int64_t(size) * MaxJpegBlocksPerByte)
        return "JPEG: the data is too short for the picture size it declares";
    return nullptr;
}

// Where a camera frame begins: some cameras send a few bytes before the start
// marker. nullptr when no start marker followed by another marker is found.
const std::uint8_t* FrameStart(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* start = data;
    const std::uint8_t* const end = data + size;
    while (end - start >= 4 && !(start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF)) {
        start = static_cast<const std::uint8_t*>(std::memchr(start + 1, 0xFF, std::size_t(end - start - 1)));
        if (start == nullptr)
            return nullptr;
    }
    return end - start >= 4 ? start : nullptr;
}

} // namespace

// Kept for the decoder's life; the library's own object is made afresh for
// each decode, so a frame without tables takes the standard ones, never those
// an earlier frame defined. Only C frames and trivially destructible locals lie
// between the setjmp in Run and the longjmp out of the callbacks.
struct TJpegDecoder::State {
    TJpegErrorManager err{};
    jpeg_decompress_struct cinfo{};
    jpeg_progress_mgr progress{};
    TSource source = TSource::Picture;

    // Of the decode under way:
    int scan = 0;             // the last scan counted
    std::int64_t work = 0;    // blocks walked by the scans so far
    std::int64_t budget = 0;  // blocks they may walk
    bool ranDry = false;      // the bytes ended before the library was done
    const char* error = "";   // why it was refused: nullptr while under way

    static State& Of(j_common_ptr cinfo) { return *static_cast<State*>(cinfo->client_data); }

    // The decode from the start marker on.
    bool Run(const std::uint8_t* data, std::size_t size, TJpegLayout layout, const TJpegRows& target, int width,
             int height);

    // Abandons the decode: back to the setjmp in Run.
    [[noreturn]] static void Refuse(j_common_ptr cinfo, const char* why)
    {
        State& s = Of(cinfo);
        s.error = why;
        std::longjmp(s.err.jump, 1);
    }

    // Called before each slice of input is decoded: counts the blocks of each
    // new scan, and abandons the file before the scan that would go over its
    // budget. The entropy work of any file thus stays within MaxJpegBlockPasses
    // walks over the blocks it declares.
    static void CountWork(j_common_ptr cinfo)
    {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        State& s = Of(cinfo);
        if (d->input_scan_number == s.scan || d->comps_in_scan <= 0)
            return;
        s.scan = d->input_scan_number;
        if (s.scan > MaxJpegScans)
            Refuse(cinfo, "JPEG: too many scans");
        for (int c = 0; c < d->comps_in_scan; ++c)
            s.work += std::int64_t(d->cur_comp_info[c]->width_in_blocks) * d->cur_comp_info[c]->height_in_blocks;
        if (s.work > s.budget)
            Refuse(cinfo, "JPEG: the scans cost too much to decode");
    }

    // The library's warnings on a camera frame. Some leave a frame it can decode:
    // a missing end marker, bytes between markers, a damaged segment between
    // restart markers (only that segment is lost). The frame is refused when
    // data is missing for the rest of the picture: the bytes ran dry before the
    // entropy data ended, or damage in a scan without restart markers, from
    // which the decoder cannot resynchronise.
    static void CameraWarning(j_common_ptr cinfo, int level)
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
                Refuse(cinfo, "JPEG: the frame is cut short or damaged");
            break;
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            Refuse(cinfo, "JPEG: the frame's scans are out of order");
        default:
            break;
        }
    }
};

TJpegDecoder::TJpegDecoder(TSource source) : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.source = source;
    InitJpegErrors(s.err);
    if (source == TSource::CameraFrame)
        s.err.pub.emit_message = State::CameraWarning;
    s.progress.progress_monitor = State::CountWork;
    // Both survive the library's set-up of each decode.
    s.cinfo.err = &s.err.pub;
    s.cinfo.client_data = &s;
}

TJpegDecoder::~TJpegDecoder() = default;

const char* TJpegDecoder::Error() const
{
    return state_->error != nullptr ? state_->error : "";
}

bool TJpegDecoder::Decode(const std::uint8_t* data, std::size_t size, TIEBitmap& out, int width, int height)
{
    return Decode(data, size, TJpegLayout::BGR, [&out](int w, int h, std::size_t& stride) {
        out.Allocate(w, h, TIEPixelFormat::ie24RGB);
        stride = std::size_t(out.RowLen());
        return out.Scanline(0);
    }, width, height);
}

bool TJpegDecoder::Decode(const std::uint8_t* data, std::size_t size, TJpegLayout layout, const TJpegRows& target,
                          int width, int height)
{
    State& s = *state_;
    s.scan = 0;
    s.work = 0;
    s.budget = 0;
    s.ranDry = false;
    s.error = nullptr;
    if (data != nullptr && s.source == TSource::CameraFrame) {
        const std::uint8_t* start = FrameStart(data, size);
        size = start != nullptr ? std::size_t(data + size - start) : 0;
        data = start;
    }
    if (data == nullptr || size < 4) {
        s.error = "JPEG: no data";
        return false;
    }
    return s.Run(data, size, layout, target, width, height);
}

bool TJpegDecoder::State::Run(const std::uint8_t* data, std::size_t size, TJpegLayout layout,
                              const TJpegRows& target, int width, int height)
{
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (error == nullptr)
            error = err.message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = MaxJpegMemory;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    const int header = jpeg_read_header(&cinfo, TRUE);
    const char* refusal = header == JPEG_HEADER_OK ? HeaderRefusal(cinfo, size, width, height) : "JPEG: no picture";
    if (refusal != nullptr) {
        jpeg_destroy_decompress(&cinfo);
        error = refusal;
        return false;
    }
    budget = Blocks(cinfo) * MaxJpegBlockPasses;
    cinfo.out_color_space = layout == TJpegLayout::BGR ? JCS_EXT_BGR : JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    std::uint8_t* first = nullptr;
    std::size_t stride = 0;
    try {
        first = target(int(cinfo.output_width), int(cinfo.output_height), stride);
    } catch (...) {
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    // Many rows per call: the library then upsamples and converts whole groups
    // of rows straight into the picture, not through a row buffer of its own.
    constexpr JDIMENSION RowsPerCall = 16;
    JSAMPROW rows[RowsPerCall];
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION n = std::min(RowsPerCall, cinfo.output_height - cinfo.output_scanline);
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = first + stride * (cinfo.output_scanline + i);
        if (jpeg_read_scanlines(&cinfo, rows, n) == 0)
            break;
    }
    const bool whole = cinfo.output_scanline == cinfo.output_height;
    // A file is read to its end marker; a camera frame is done with its last
    // row, whatever follows its last scan.
    if (whole && source == TSource::Picture)
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    error = whole ? "" : "JPEG: the data ended before the picture";
    return whole;
}

} // namespace lumora::image
