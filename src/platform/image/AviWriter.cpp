/*
 * Records Cinepak frames into an AVI container built by libavformat, whose custom I/O callbacks
 * (WritePacket, Seek) write straight to a file descriptor this writer owns. CreateAVIFile only
 * opens the file. The first SaveToAVI empties it, builds the container and writes the header, and
 * then LocateHeaderFields finds where the RIFF, movi, avih, strh and dmlh size and count fields
 * sit. Each Append writes one packet, follows any extension RIFF and rewrites those fields with
 * pwrite, so the file on disk stays playable. A failure goes through Abandon, which cuts the file
 * back to goodEnd_ and frees everything through Release; CloseAVIFile writes the trailer and puts
 * the index flag back.
 */
#include "platform/image/AviWriter.h"

#include "common/FileIo.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

namespace lumora::image {

namespace {

// Bit of the avih flags word that marks an index: it is cleared while recording and restored at
// close, once the trailer has written the index.
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr int kIoBufferSize = 64 * 1024;

// Little-endian, the byte order of RIFF chunk sizes and header fields.
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Is(const uint8_t* p, const char* fourcc)
{
    return std::memcmp(p, fourcc, 4) == 0;
}

std::string WriteError(int averror)
{
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, reason, sizeof reason);
    return std::string("unable to write AVI file: ") + reason;
}

} // namespace

TAviWriter::TAviWriter() = default;

TAviWriter::~TAviWriter()
{
    // On failure CloseAVIFile has already run Abandon before rethrowing. Release can run a second
    // time because it leaves every pointer null and fd_ at -1.
    try {
        CloseAVIFile();
    } catch (...) {
        Release();   // a destructor cannot report; the file keeps what was written
    }
}

void TAviWriter::CreateAVIFile(const std::string& fileName, int frameRate, const std::string& compressor)
{
    CloseAVIFile();
    // The comparison ignores case, so "CVID" is accepted as well.
    if (strcasecmp(compressor.c_str(), "cvid") != 0)
        throw EAviError("unsupported AVI compressor: " + compressor);
    // Opened now, so that a name that cannot be written fails at once, but emptied
    // only at the first frame.
    int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL makes the first open fail on an existing file, so created tells whether this
    // recording made the file. The second open reuses an existing file without truncating it.
    const bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw EAviError("unable to create AVI file");
    fd_ = fd;
    fileName_ = fileName;
    createdFile_ = created;
    goodEnd_ = 0;
    anchored_ = false;
    // A frameRate of 0 or below becomes 1 frame a second.
    rateFrames_ = std::max(1, frameRate);
    rateSeconds_ = 1;
    frames_ = 0;
    width_ = height_ = 0;
}

void TAviWriter::ReplaceFileContent()
{
    createdFile_ = false;
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
        throw EAviError(std::string("unable to write AVI file: ") + std::strerror(errno));
}

void TAviWriter::SetFrameRate(int frames, int seconds)
{
    // Once format_ exists the stream's time base is fixed, so the call is ignored. The products
    // are computed in int64_t so that 1000 * seconds cannot overflow int.
    if (!IsOpen() || format_ || frames <= 0 || seconds <= 0 || frames > 1000 * int64_t(seconds)
        || seconds > 3600 * int64_t(frames))
        return;
    AVRational r{frames, seconds};
    // Brings the fraction to lowest terms with both parts at most 2^30; for example 60/2 becomes
    // 30/1.
    av_reduce(&r.num, &r.den, frames, seconds, 1 << 30);
    rateFrames_ = r.num;
    rateSeconds_ = r.den;
}

void TAviWriter::StartContainer(int width, int height)
{
    width_ = width;
    height_ = height;
    encoder_ = std::make_unique<TCinepakEncoder>(width, height, options_);

    // No file name is given because all output goes through the io_ callbacks.
    if (avformat_alloc_output_context2(&format_, nullptr, "avi", nullptr) < 0 || !format_)
        throw EAviError("unable to create AVI file");
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    // Passing this as opaque is how the static WritePacket and Seek find fd_. The write flag is 1
    // and no read callback is given.
    io_ = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &WritePacket, &Seek) : nullptr;
    if (!io_) {
        av_free(buffer);
        throw EAviError("unable to create AVI file");
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVStream* st = avformat_new_stream(format_, nullptr);
    packet_ = av_packet_alloc();
    if (!st || !packet_)
        throw EAviError("unable to create AVI file");
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_CINEPAK;
    st->codecpar->codec_tag = MKTAG('c', 'v', 'i', 'd');
    st->codecpar->width = width;
    st->codecpar->height = height;
    st->codecpar->bits_per_coded_sample = 24;
    // The time base is one frame, so 30000/1001 frames a second gives a time base of 1001/30000.
    st->time_base = AVRational{rateSeconds_, rateFrames_};
    st->avg_frame_rate = st->r_frame_rate = AVRational{rateFrames_, rateSeconds_};
    if (const int rc = avformat_write_header(format_, nullptr); rc < 0)
        throw EAviError(WriteError(rc));
    // The header bytes must be in the file before LocateHeaderFields reads them back with pread.
    avio_flush(io_);
    if (io_->error < 0)
        throw EAviError(WriteError(io_->error));
    LocateHeaderFields();
    PatchHeader();
}

// Finds the header fields that grow with the recording by walking the chunks
// that the muxer wrote.
void TAviWriter::LocateHeaderFields()
{
    const int64_t end = avio_tell(io_);
    // Only the first MiB is searched. If the read fails or the file does not start with RIFF,
    // patching_ stays false.
    std::vector<uint8_t> head(std::size_t(std::min<int64_t>(end, 1 << 20)));
    if (pread(fd_, head.data(), head.size(), 0) != ssize_t(head.size()) || head.size() < 12 ||
        !Is(head.data(), "RIFF"))
        return;
    // Skips the 12-byte "RIFF", size and form type header.
    std::size_t pos = 12;
    while (pos + 12 <= head.size()) {
        const uint8_t* p = head.data() + pos;
        const uint32_t size = Get32(p + 4);
        if (Is(p, "LIST")) {
            if (Is(p + 8, "movi")) {
                moviAt_ = int64_t(pos);
                break;
            }
            // A LIST other than movi is entered rather than skipped: past its 12-byte header come
            // its sub-chunks.
            pos += 12;   // into the list
            continue;
        }
        if (Is(p, "avih") && avihAt_ < 0) {
            // Each stored offset points past the 8-byte chunk header, at the chunk's data.
            avihAt_ = int64_t(pos + 8);
            // The flags word lies 12 bytes into avih's data and the total frame count 16 bytes in.
            // The flags are kept so that close can restore them.
            avihFlags_ = Get32(p + 8 + 12);
        } else if (Is(p, "strh") && strhAt_ < 0) {
            strhAt_ = int64_t(pos + 8);
        } else if (Is(p, "dmlh") && dmlhAt_ < 0) {
            dmlhAt_ = int64_t(pos + 8);
        }
        // Chunks are padded to even length: a 7-byte chunk advances 8 + 7 + 1 = 16 bytes.
        pos += 8 + size + (size & 1);
    }
    // movi, avih and strh are all required; dmlh is optional. riffAt_ stays 0, which is the first
    // RIFF.
    patching_ = moviAt_ > 0 && avihAt_ > 0 && strhAt_ > 0;
    if (patching_)
        Patch32(avihAt_ + 12, avihFlags_ & ~kAvifHasIndex);   // until the index exists
}

// Past about 1 GB the muxer closes the first RIFF and opens an extension RIFF
// with a movi list of its own: from then on those are the sizes to keep current.
// The chunks written since `from`, where frame `frame` began, are walked to find it.
void TAviWriter::FollowNewRiff(int64_t from, int frame)
{
    const int64_t end = avio_tell(io_);
    uint8_t p[12];
    while (from + 8 <= end) {
        if (pread(fd_, p, 8, from) != 8)
            break;
        if (Is(p, "RIFF")) {
            if (from + 12 <= end && pread(fd_, p + 8, 4, from + 8) == 4 && Is(p + 8, "AVIX")) {
                riffAt_ = from;
                // In an AVIX RIFF the movi LIST starts right after its 12-byte header.
                moviAt_ = from + 12;
                if (firstRiffFrames_ < 0)
                    firstRiffFrames_ = frame;
                return;
            }
            break;
        }
        // Each "00dc" chunk before the new RIFF is a frame, so frame ends up as the first RIFF's
        // frame count.
        if (Is(p, "00dc"))
            ++frame;
        const uint32_t size = Get32(p + 4);
        from += 8 + int64_t(size) + (size & 1);
    }
    // Stopping short of end without finding a RIFF means the chunks could not be followed.
    if (from != end)
        patching_ = false;   // a layout we do not know: leave the header to the muxer
}

void TAviWriter::PatchHeader()
{
    if (!patching_)
        return;
    const int64_t end = avio_tell(io_);
    // A size counts the bytes after its own 8-byte header: with end 5000 and riffAt_ 0 the value
    // written is 4992.
    Patch32(riffAt_ + 4, uint32_t(end - riffAt_ - 8));
    Patch32(moviAt_ + 4, uint32_t(end - moviAt_ - 8));
    // Once an extension RIFF exists, avih counts only the first RIFF's frames, while strh's length
    // and dmlh cover the whole recording.
    Patch32(avihAt_ + 16, uint32_t(firstRiffFrames_ >= 0 ? firstRiffFrames_ : frames_));
    Patch32(strhAt_ + 32, uint32_t(frames_));
    if (dmlhAt_ > 0)
        Patch32(dmlhAt_, uint32_t(frames_));
}

void TAviWriter::Patch32(int64_t at, uint32_t value)
{
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    if (pwrite(fd_, b, 4, at) != 4)
        throw EAviError(std::string("unable to write AVI file: ") + std::strerror(errno));
}

void TAviWriter::SaveToAVI(const uint8_t* bgr, int width, int height, int stride, std::optional<int64_t> timeUs)
{
    // stride must cover 3 bytes for each pixel of a row.
    if (!IsOpen() || !bgr || width <= 0 || height <= 0 || stride < width * 3)
        return;
    try {
        if (!format_) {
            // A file that existed under this name stays untouched until this first frame.
            ReplaceFileContent();
            StartContainer(width, height);
        }
        int64_t index = frames_;
        // Worked case at 10 frames a second: anchored at 1,000,000 µs as frame 5, a frame stamped
        // 1,260,000 µs gets 5 + round(2.6) = 8, and the muxer fills 6 and 7.
        if (timeUs) {
            const int64_t now = *timeUs;
            if (!anchored_) {
                anchorTime_ = now;
                anchorFrame_ = frames_;
                anchored_ = true;
            } else {
                index = anchorFrame_
                    + av_rescale_rnd(std::max<int64_t>(0, now - anchorTime_), rateFrames_,
                                     int64_t(rateSeconds_) * 1000000, AV_ROUND_NEAR_INF);
                // For example, index 7 when frames_ is already 8.
                if (index < frames_)
                    return;   // early: the place is taken
                // frames_ is an int set to index + 1, so index must stay below INT32_MAX.
                if (index > INT32_MAX - 1)
                    throw EAviError("unable to write AVI file: the recording is too long");
            }
        }
        Append(bgr, width, height, stride, index);
    } catch (...) {
        // Every failure, including one from ReplaceFileContent, leaves the file closed at its last
        // whole frame.
        Abandon();
        throw;
    }
}

void TAviWriter::Append(const uint8_t* bgr, int width, int height, int stride, int64_t index)
{
    const uint8_t* picture = bgr;
    int pictureStride = stride;
    if (width != width_ || height != height_) {
        // Fit inside the recording's size with the aspect kept; the rest stays black.
        const int64_t wide = int64_t(width) * height_, tall = int64_t(height) * width_;
        const int fitW = wide >= tall ? width_ : std::max<int>(1, int((wide + height / 2) / height));
        const int fitH = wide >= tall ? std::max<int>(1, int((tall + width / 2) / width)) : height_;
        const int x0 = (width_ - fitW) / 2, y0 = (height_ - fitH) / 2;
        scaler_ = sws_getCachedContext(scaler_, width, height, AV_PIX_FMT_BGR24, fitW, fitH, AV_PIX_FMT_BGR24,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler_)
            throw EAviError("unable to scale the frame for the AVI file");
        // scaled_ is reset to black only when the source size changes, because the fitted
        // rectangle and its black borders stay the same while it does not.
        if (scaledFromW_ != width || scaledFromH_ != height) {
            scaled_.assign(std::size_t(width_) * height_ * 3, 0);
            scaledFromW_ = width;
            scaledFromH_ = height;
        }
        const uint8_t* src[4] = {bgr, nullptr, nullptr, nullptr};
        const int srcStride[4] = {stride, 0, 0, 0};
        uint8_t* dst[4] = {scaled_.data() + (std::size_t(y0) * width_ + x0) * 3, nullptr, nullptr, nullptr};
        const int dstStride[4] = {width_ * 3, 0, 0, 0};
        sws_scale(scaler_, src, srcStride, 0, height, dst, dstStride);
        picture = scaled_.data();
        pictureStride = width_ * 3;
    }

    const auto bytes = encoder_->Encode(picture, pictureStride);
    AVStream* st = format_->streams[0];
    packet_->data = const_cast<uint8_t*>(bytes.data());
    packet_->size = int(bytes.size());
    packet_->stream_index = 0;
    const AVRational frameTime{rateSeconds_, rateFrames_};
    // A gap before this index is filled by the muxer with empty chunks: the
    // frame before is shown for that time.
    packet_->pts = packet_->dts = av_rescale_q(index, frameTime, st->time_base);
    packet_->duration = av_rescale_q(1, frameTime, st->time_base);
    packet_->flags = encoder_->LastWasKeyFrame() ? AV_PKT_FLAG_KEY : 0;
    // Where this frame's chunks begin, so FollowNewRiff walks only what this write added.
    const int64_t at = avio_tell(io_);
    const int rc = av_write_frame(format_, packet_);
    av_packet_unref(packet_);
    if (rc < 0)
        throw EAviError(WriteError(rc));
    avio_flush(io_);
    if (io_->error < 0)
        throw EAviError(WriteError(io_->error));
    // The frame number of the first chunk FollowNewRiff will walk.
    const int before = frames_;
    frames_ = int(index + 1);
    if (patching_) {
        FollowNewRiff(at, before);
        PatchHeader();
    }
    // Moves only after the packet and the header patch have both succeeded.
    goodEnd_ = avio_tell(io_);
}

void TAviWriter::Abandon()
{
    // What a failed write left past the last whole frame goes; the header already
    // describes the frames before it.
    if (fd_ >= 0 && format_)
        (void)!ftruncate(fd_, goodEnd_);
    Release();
}

void TAviWriter::CloseAVIFile()
{
    if (!IsOpen())
        return;
    if (!format_) {
        // No frame came: the file stays as it was, and one made for this recording goes.
        struct stat byName {}, opened {};
        // The file is removed only when this writer created it, it is still empty, and the name
        // still refers to the same inode and device.
        if (createdFile_ && fstat(fd_, &opened) == 0 && stat(fileName_.c_str(), &byName) == 0
            && byName.st_ino == opened.st_ino && byName.st_dev == opened.st_dev && opened.st_size == 0)
            ::unlink(fileName_.c_str());
        Release();
        return;
    }
    try {
        if (const int rc = av_write_trailer(format_); rc < 0)
            throw EAviError(WriteError(rc));
        avio_flush(io_);
        if (io_->error < 0)
            throw EAviError(WriteError(io_->error));
        // The trailer has written the index, so the flags word goes back to what the muxer wrote.
        if (patching_)
            Patch32(avihAt_ + 12, avihFlags_);
    } catch (...) {
        Abandon();
        throw;
    }
    Release();
}

void TAviWriter::Release()
{
    if (format_)
        avformat_free_context(format_);
    format_ = nullptr;
    if (io_) {
        // Freed through io_->buffer rather than the pointer from StartContainer, because
        // libavformat may have reallocated it.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    av_packet_free(&packet_);
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    scaledFromW_ = scaledFromH_ = 0;
    encoder_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    patching_ = false;
    riffAt_ = 0;
    moviAt_ = avihAt_ = strhAt_ = dmlhAt_ = -1;
    firstRiffFrames_ = -1;
}

int TAviWriter::WritePacket(void* opaque, uint8_t* buf, int size)
{
    auto* self = static_cast<TAviWriter*>(opaque);
    // A short write becomes an error code, which the io_->error checks after each flush pick up.
    if (lumora::WriteAll(self->fd_, buf, std::size_t(size)) < std::size_t(size))
        return AVERROR(errno);
    return size;
}

int64_t TAviWriter::Seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<TAviWriter*>(opaque);
    // The size is measured at the end of the file, then the position is put back.
    if (whence & AVSEEK_SIZE) {
        const off_t here = lseek(self->fd_, 0, SEEK_CUR), size = lseek(self->fd_, 0, SEEK_END);
        lseek(self->fd_, here, SEEK_SET);
        return size;
    }
    // The AVSEEK_FORCE bit is removed so that whence is a plain SEEK_* value for lseek.
    const off_t r = lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : r;
}

} // namespace lumora::image
