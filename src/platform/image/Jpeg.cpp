#include "platform/image/Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

namespace lumora::image {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return: jump
// back to the setjmp in the caller. Only C frames and our own trivially
// destructible locals lie between the two, so no destructor is skipped.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings about corrupt data go nowhere: the picture is still shown.
void OutputMessage(j_common_ptr) {}

void InitErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = OutputMessage;
    err.message[0] = '\0';
}

// Destination that writes into a std::vector and keeps its capacity.
struct VectorDestination {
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
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

} // namespace

struct TJpegEncoder::Impl {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    VectorDestination dest{};
    bool created = false;
};

TJpegEncoder::TJpegEncoder() : impl_(std::make_unique<Impl>())
{
    Impl& m = *impl_;
    InitErrors(m.err);
    m.cinfo.err = &m.err.pub;
    if (setjmp(m.err.jump))
        throw EImageError(std::string("JPEG: ") + m.err.message);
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
    if (setjmp(m.err.jump)) {
        jpeg_abort_compress(&cinfo);
        out.clear();
        throw EImageError(std::string("JPEG: ") + m.err.message);
    }
    cinfo.image_width = JDIMENSION(picture.Width());
    cinfo.image_height = JDIMENSION(picture.Height());
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 0, 100), TRUE);
    cinfo.smoothing_factor = std::clamp(smoothing, 0, 100);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[16];
        JDIMENSION n = 0;
        while (n < 16 && cinfo.next_scanline + n < cinfo.image_height) {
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

namespace {

// A progressive JPEG can carry thousands of scans that cost time without adding
// anything; refuse such files.
constexpr int MaxScans = 500;

// Every scan walks every block of the components it covers, however little data
// it has (a run of end-of-blocks costs next to nothing to send). A picture's
// scans may together walk its blocks this many times: the common progressive
// scripts walk them 4 to 6 times, a baseline picture once. Past that the decode
// is abandoned before the scan that would go over, so the entropy work of any
// file stays within this many passes over the blocks it declares.
constexpr std::int64_t MaxBlockPasses = 16;

enum class Refusal { None, TooManyScans, TooMuchWork };

// Called before each slice of input is decoded: counts the blocks of each new scan.
struct WorkMonitor {
    jpeg_progress_mgr pub;
    int scan = 0;
    std::int64_t work = 0;
    std::int64_t budget = 0;
    Refusal refusal = Refusal::None;
};

void CheckProgress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* m = reinterpret_cast<WorkMonitor*>(cinfo->progress);
    if (d->input_scan_number == m->scan || d->comps_in_scan <= 0)
        return;
    m->scan = d->input_scan_number;
    if (m->scan > MaxScans) {
        m->refusal = Refusal::TooManyScans;
        ERREXIT1(cinfo, JERR_UNKNOWN_MARKER, 0); // replaced by the message below
    }
    for (int c = 0; c < d->comps_in_scan; ++c)
        m->work += std::int64_t(d->cur_comp_info[c]->width_in_blocks) * d->cur_comp_info[c]->height_in_blocks;
    if (m->work > m->budget) {
        m->refusal = Refusal::TooMuchWork;
        ERREXIT1(cinfo, JERR_UNKNOWN_MARKER, 0);
    }
}

struct DecodeState {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    WorkMonitor progress;
};

// The one decoder: outputs rows of the given colour space into the rows that
// target(width, height) hands out (first row and stride in bytes).
void DecodeJpeg(const std::uint8_t* data, std::size_t size, J_COLOR_SPACE space, const TJpegRows& target)
{
    if (data == nullptr || size < 4)
        throw EImageError("JPEG: no data");
    // Heap-held so the jump target frame has nothing with a destructor in it.
    auto holder = std::make_unique<DecodeState>();
    DecodeState& s = *holder;
    jpeg_decompress_struct& cinfo = s.cinfo;
    InitErrors(s.err);
    cinfo.err = &s.err.pub;
    if (setjmp(s.err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        switch (s.progress.refusal) {
        case Refusal::TooManyScans: throw EImageError("JPEG: too many scans");
        case Refusal::TooMuchWork: throw EImageError("JPEG: the scans cost too much to decode");
        case Refusal::None: break;
        }
        throw EImageError(std::string("JPEG: ") + s.err.message);
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = 512L * 1024 * 1024;
    s.progress.pub.progress_monitor = CheckProgress;
    cinfo.progress = &s.progress.pub;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (std::int64_t(cinfo.image_width) * std::int64_t(cinfo.image_height) > MaxDecodePixels
        || cinfo.image_width > JDIMENSION(TIEBitmap::MaxSide) || cinfo.image_height > JDIMENSION(TIEBitmap::MaxSide)) {
        jpeg_destroy_decompress(&cinfo);
        throw EImageError("JPEG: picture too large");
    }
    // Every 8x8 block of every component costs at least one bit of coded data
    // (its DC code). A file far shorter than what it declares would make the
    // decoder zero and convert a whole picture, and, when progressive, keep
    // coefficients for all of it, from a few bytes: refuse it before that.
    std::int64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += std::int64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
    if (blocks > std::int64_t(size) * 8) {
        jpeg_destroy_decompress(&cinfo);
        throw EImageError("JPEG: the data is too short for the picture size it declares");
    }
    s.progress.budget = blocks * MaxBlockPasses;
    cinfo.out_color_space = space;
    jpeg_start_decompress(&cinfo);
    std::uint8_t* first = nullptr;
    std::size_t stride = 0;
    try {
        first = target(int(cinfo.output_width), int(cinfo.output_height), stride);
    } catch (...) {
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    // Many rows per call: the library then upsamples and converts whole
    // groups of rows straight into the picture.
    constexpr JDIMENSION RowsPerCall = 16;
    JSAMPROW rows[RowsPerCall];
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION n = std::min(RowsPerCall, cinfo.output_height - cinfo.output_scanline);
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = first + stride * (cinfo.output_scanline + i);
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

} // namespace

void LoadFromJpeg(const std::uint8_t* data, std::size_t size, TIEBitmap& out)
{
    DecodeJpeg(data, size, JCS_EXT_BGR, [&out](int width, int height, std::size_t& stride) {
        out.Allocate(width, height, TIEPixelFormat::ie24RGB);
        stride = std::size_t(out.RowLen());
        return out.Scanline(0);
    });
}

void LoadFromJpegBGRX(const std::uint8_t* data, std::size_t size, const TJpegRows& target)
{
    DecodeJpeg(data, size, JCS_EXT_BGRX, target);
}

} // namespace lumora::image
