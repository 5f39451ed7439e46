#pragma once
// How the JPEG encoder and decoder take libjpeg's errors (inside this folder only).
//
// libjpeg reports fatal errors through error_exit, which must not return: it
// jumps back to the setjmp of the call into the library. Only C frames and our
// own trivially destructible locals may lie between the two, so that no
// destructor is skipped.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace lumora::image {

struct TJpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // "JPEG: " and the library's text of the last fatal error.
    char message[8 + JMSG_LENGTH_MAX];
};

inline void JpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
    std::memcpy(err->message, "JPEG: ", 7);
    (*cinfo->err->format_message)(cinfo, err->message + 6);
    std::longjmp(err->jump, 1);
}

// Warnings go nowhere: what the library can make of damaged data is kept.
inline void JpegOutputMessage(j_common_ptr) {}

inline void InitJpegErrors(TJpegErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegOutputMessage;
    err.message[0] = '\0';
}

} // namespace lumora::image
