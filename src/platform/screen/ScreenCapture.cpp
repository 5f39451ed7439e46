/*
 * Captures an area of the X root window into a 24-bit picture and can draw the mouse pointer into
 * it. Capture reads the root size, SourceRect turns the chosen source into a rectangle clipped to
 * the screen, GrabShm reads that area through a shared memory segment kept between calls, and
 * XGetImage takes over when GrabShm returns null. Convert then writes the pixels as BGR rows, and
 * DrawCursor blends the pointer on top. ErrorTrap swaps the process-wide Xlib error handler around
 * requests that can fail when a window disappears. If setting up the segment fails, shm is cleared
 * and later captures skip shared memory.
 */
#include "platform/screen/ScreenCapture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>

namespace lumora::screen {
namespace {

// Xlib reports protocol errors to one process-wide handler whose default ends
// the program. Around our own requests a trap records them instead: a window
// can vanish between finding it and reading it.
bool g_trapped = false;

// Only records the error; Failed reads the flag after a sync.
int TrapHandler(Display*, XErrorEvent*)
{
    g_trapped = true;
    return 0;
}

// Installs TrapHandler for its lifetime and puts the previous handler back on destruction.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* dpy) : dpy_(dpy)
    {
        // Syncing before the swap sends errors from earlier requests to the previous handler
        // instead of setting this trap's flag.
        XSync(dpy_, False);
        g_trapped = false;
        old_ = XSetErrorHandler(TrapHandler);
    }
    ~ErrorTrap() { XSetErrorHandler(old_); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the requests so far and tells whether any failed.
    bool Failed()
    {
        XSync(dpy_, False);
        return g_trapped;
    }

private:
    Display* dpy_;
    XErrorHandler old_;
};

// Counts the zero bits below the lowest set bit, so 0xff00 gives 8; a zero mask gives 0.
int MaskShift(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

// Holds the display connection and the screen's root, visual and depth. The shm fields own one
// SysV segment that lives across captures, and shmImage is an XImage header whose data points into
// that segment.
struct TScreenCapturer::Impl {
    Display* dpy = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    Atom activeWindowAtom = None;
    Atom frameExtentsAtom = None;
    bool xfixes = false;

    // Cleared by GrabShm when the segment cannot be set up, which sends every later capture to
    // XGetImage.
    bool shm = false;
    XShmSegmentInfo shmInfo{};
    // Zero means no segment is attached; any other value is the segment's size in bytes.
    std::size_t shmSize = 0;
    XImage* shmImage = nullptr; // header over the segment for the last size asked

    ~Impl()
    {
        // The segment goes first because XShmDetach still needs the open connection.
        DropShm();
        if (dpy != nullptr)
            XCloseDisplay(dpy);
    }

    void DropShmImage()
    {
        if (shmImage != nullptr) {
            shmImage->data = nullptr; // the segment is not the image's to free
            XDestroyImage(shmImage);
            shmImage = nullptr;
        }
    }

    void DropShm()
    {
        DropShmImage();
        if (shmSize != 0) {
            // The server detaches first, and the sync waits for that before the segment leaves
            // this process's address space.
            XShmDetach(dpy, &shmInfo);
            XSync(dpy, False);
            shmdt(shmInfo.shmaddr);
            shmSize = 0;
        }
    }

    // A segment big enough for the whole root; false when the server will not share.
    bool EnsureShm(std::size_t bytes)
    {
        // A segment only grows: a later, smaller request reuses the larger one.
        if (shmSize >= bytes)
            return true;
        DropShm();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return false;
        void* addr = shmat(id, nullptr, 0);
        // The id is not yet marked for removal at this point, so it is removed here to keep the
        // segment from lingering.
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        shmInfo.shmid = id;
        shmInfo.shmaddr = static_cast<char*>(addr);
        shmInfo.readOnly = False;
        bool attached;
        {
            ErrorTrap trap(dpy);
            // XShmAttach only queues the request; a server that cannot map the segment reports
            // that only after the sync in Failed.
            attached = XShmAttach(dpy, &shmInfo) && !trap.Failed();
        }
        // Marked for removal now, so the segment goes when both sides detach.
        shmctl(id, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(addr);
            return false;
        }
        shmSize = bytes;
        return true;
    }

    // Width and height of win in one round trip; false when the window is gone.
    bool WindowSize(Window win, int& width, int& height)
    {
        Window rootReturn = 0;
        int x = 0, y = 0;
        unsigned int w = 0, h = 0, border = 0, bits = 0;
        if (!XGetGeometry(dpy, win, &rootReturn, &x, &y, &w, &h, &border, &bits))
            return false;
        width = int(w);
        height = int(h);
        return true;
    }

    // Left and Top stay 0; if the geometry request fails, the size stays 0 by 0.
    TRect RootRect()
    {
        TRect rect;
        WindowSize(root, rect.Width, rect.Height);
        return rect;
    }

    Window ActiveWindow()
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window win = 0;
        // Reads one 32-bit item; Xlib returns format-32 data as an array of long, hence the
        // unsigned long read. Any other reply leaves win at 0.
        if (XGetWindowProperty(dpy, root, activeWindowAtom, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success
            && data != nullptr && type == XA_WINDOW && format == 32 && count == 1)
            win = Window(reinterpret_cast<unsigned long*>(data)[0]);
        if (data != nullptr)
            XFree(data);
        return win;
    }

    // left, right, top, bottom of the window manager's frame; false when not given.
    bool FrameExtents(Window win, long extents[4])
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool ok = false;
        if (XGetWindowProperty(dpy, win, frameExtentsAtom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
            && data != nullptr && type == XA_CARDINAL && format == 32 && count == 4) {
            const auto* values = reinterpret_cast<unsigned long*>(data);
            for (int i = 0; i < 4; ++i)
                extents[i] = long(std::min<unsigned long>(values[i], 4096));
            ok = true;
        }
        if (data != nullptr)
            XFree(data);
        return ok;
    }

    // The child of the root that holds win: the frame a reparenting manager drew.
    Window TopLevelOf(Window win)
    {
        // Climbs parents until the next one is the root; 64 steps bound the walk. A failed query
        // returns the window reached so far.
        for (int guard = 0; guard < 64; ++guard) {
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(dpy, win, &rootReturn, &parent, &children, &n))
                return win;
            // The child list is not used, but Xlib allocates it.
            if (children != nullptr)
                XFree(children);
            if (parent == 0 || parent == rootReturn)
                return win;
            win = parent;
        }
        return win;
    }

    // Root-relative rectangle of win's inside; false when the window is gone.
    bool WindowRect(Window win, TRect& rect)
    {
        int width = 0, height = 0, x = 0, y = 0;
        Window child = 0;
        // Translating (0, 0) gives the origin of the window's inside in root coordinates.
        if (!WindowSize(win, width, height) || !XTranslateCoordinates(dpy, win, root, 0, 0, &x, &y, &child))
            return false;
        rect = {x, y, width, height};
        return true;
    }

    // screen is RootRect(), which the caller has already asked for.
    TRect SourceRect(TCaptureSource source, const TRect& screen)
    {
        if (source == TCaptureSource::Desktop)
            return screen;
        TRect rect;
        bool ok = false;
        {
            // One trap covers every lookup, because the window can be destroyed between
            // ActiveWindow and the later requests.
            ErrorTrap trap(dpy);
            const Window win = ActiveWindow();
            // With no active window, or with the root itself active, the desktop is taken.
            if (win != 0 && win != root && WindowRect(win, rect)) {
                ok = true;
                // ClientArea keeps the inside rectangle, and ForegroundWindow grows it by the
                // frame. For example, an inside at (100, 50) of 800x600 with extents 2, 2, 30, 2
                // becomes (98, 20) at 804x632.
                if (source == TCaptureSource::ForegroundWindow) {
                    long ext[4];
                    if (FrameExtents(win, ext)) {
                        rect = {rect.Left - int(ext[0]), rect.Top - int(ext[2]), rect.Width + int(ext[0] + ext[1]),
                                rect.Height + int(ext[2] + ext[3])};
                    } else {
                        // Without frame extents, the rectangle of the top-level ancestor stands
                        // for the frame.
                        TRect outer;
                        if (WindowRect(TopLevelOf(win), outer))
                            rect = outer;
                    }
                }
            }
            // Any error recorded by the trap throws the rectangle away, even when each call
            // returned true.
            ok = ok && !trap.Failed();
        }
        if (!ok)
            return screen;
        // Only what lies on the screen can be read.
        const int left = std::max(rect.Left, 0);
        const int top = std::max(rect.Top, 0);
        const int right = std::min(rect.Left + rect.Width, screen.Width);
        const int bottom = std::min(rect.Top + rect.Height, screen.Height);
        if (right <= left || bottom <= top)
            return screen;
        return {left, top, right - left, bottom - top};
    }

    XImage* GrabShm(const TRect& rect, const TRect& screen)
    {
        if (!shm)
            return nullptr;
        // The segment is sized for the whole root at 4 bytes a pixel, so switching sources does
        // not reallocate it.
        const std::size_t bytes = std::size_t(screen.Width) * std::size_t(screen.Height) * 4;
        if (!EnsureShm(bytes)) {
            shm = false;
            return nullptr;
        }
        // The header is rebuilt only when the size changes.
        if (shmImage == nullptr || shmImage->width != rect.Width || shmImage->height != rect.Height) {
            DropShmImage();
            shmImage = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &shmInfo, unsigned(rect.Width), unsigned(rect.Height));
            if (shmImage == nullptr)
                return nullptr;
            // A header whose padded rows would run past the segment gives up shared memory for
            // this capture only; shm stays set.
            if (std::size_t(shmImage->bytes_per_line) * std::size_t(shmImage->height) > shmSize) {
                DropShmImage();
                return nullptr;
            }
            // DropShmImage clears this pointer before destroying the header.
            shmImage->data = shmInfo.shmaddr;
        }
        // The request has a reply, so a failure shows in its result: the trap only
        // keeps the error from the default handler, and no further sync is needed.
        ErrorTrap trap(dpy);
        return XShmGetImage(dpy, root, shmImage, rect.Left, rect.Top, AllPlanes) ? shmImage : nullptr;
    }

    // Writes out's full width and height from img, so img must be at least that large.
    static void Convert(const XImage* img, lumora::image::TIEBitmap& out)
    {
        const int w = out.Width();
        const int h = out.Height();
        // With 32 bits little-endian, blue is in byte 0 and red in byte 2, so each row is already
        // BGRX. Rows are bytes_per_line apart.
        if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 && img->green_mask == 0xff00
            && img->blue_mask == 0xff) {
            for (int y = 0; y < h; ++y)
                BgrxToBgr(reinterpret_cast<const std::uint8_t*>(img->data) + std::size_t(y) * std::size_t(img->bytes_per_line),
                          out.Scanline(y), w);
            return;
        }
        // Any other visual: slow, but correct.
        const int rs = MaskShift(img->red_mask), gs = MaskShift(img->green_mask), bs = MaskShift(img->blue_mask);
        const unsigned long rm = img->red_mask >> rs, gm = img->green_mask >> gs, bm = img->blue_mask >> bs;
        XImage* src = const_cast<XImage*>(img);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = out.Scanline(y);
            for (int x = 0; x < w; ++x, row += 3) {
                const unsigned long p = XGetPixel(src, x, y);
                // Bytes are stored blue, green, red, as on the fast path; a channel with a zero
                // mask becomes 0.
                row[0] = std::uint8_t(bm ? ((p >> bs) & bm) * 255 / bm : 0);
                row[1] = std::uint8_t(gm ? ((p >> gs) & gm) * 255 / gm : 0);
                row[2] = std::uint8_t(rm ? ((p >> rs) & rm) * 255 / rm : 0);
            }
        }
    }

    // The pointer image is premultiplied ARGB, one pixel per unsigned long.
    void DrawCursor(const TRect& rect, lumora::image::TIEBitmap& out)
    {
        XFixesCursorImage* cursor = XFixesGetCursorImage(dpy);
        if (cursor == nullptr)
            return;
        // x and y mark the hotspot on the root. Subtracting the hotspot gives the image's corner,
        // and subtracting the area's origin gives bitmap coordinates.
        const int left = cursor->x - cursor->xhot - rect.Left;
        const int top = cursor->y - cursor->yhot - rect.Top;
        for (int cy = 0; cy < cursor->height; ++cy) {
            const int y = top + cy;
            if (y < 0 || y >= out.Height())
                continue;
            std::uint8_t* row = out.Scanline(y);
            for (int cx = 0; cx < cursor->width; ++cx) {
                const int x = left + cx;
                if (x < 0 || x >= out.Width())
                    continue;
                // Xlib hands out each pixel as an unsigned long; only the low 32 bits hold ARGB.
                const auto argb = std::uint32_t(cursor->pixels[cy * cursor->width + cx]);
                const unsigned a = argb >> 24;
                if (a == 0)
                    continue;
                std::uint8_t* p = row + 3 * x;
                // Premultiplied "over": the result is src + dst*(255-a)/255, rounded. With a =
                // 128, source blue 64 and destination 200, this gives 64 + (200*127+127)/255 =
                // 164. min caps the sum at 255.
                const unsigned keep = 255 - a;
                p[0] = std::uint8_t(std::min(255u, (argb & 0xff) + (p[0] * keep + 127) / 255));
                p[1] = std::uint8_t(std::min(255u, ((argb >> 8) & 0xff) + (p[1] * keep + 127) / 255));
                p[2] = std::uint8_t(std::min(255u, ((argb >> 16) & 0xff) + (p[2] * keep + 127) / 255));
            }
        }
        XFree(cursor);
    }
};

TScreenCapturer::TScreenCapturer(const char* display) : impl_(std::make_unique<Impl>())
{
    Impl& m = *impl_;
    m.dpy = XOpenDisplay(display);
    if (m.dpy == nullptr)
        throw EScreenError(std::string("cannot open the X display ") + (display ? display : (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")));
    // Only the default screen is captured.
    const int screen = DefaultScreen(m.dpy);
    m.root = RootWindow(m.dpy, screen);
    m.visual = DefaultVisual(m.dpy, screen);
    m.depth = DefaultDepth(m.dpy, screen);
    // With False, Xlib creates an atom that does not exist yet; a window without the property then
    // fails the type check.
    m.activeWindowAtom = XInternAtom(m.dpy, "_NET_ACTIVE_WINDOW", False);
    m.frameExtentsAtom = XInternAtom(m.dpy, "_NET_FRAME_EXTENTS", False);
    int event = 0, error = 0;
    // Without XFixes, Capture skips drawing the cursor.
    m.xfixes = XFixesQueryExtension(m.dpy, &event, &error);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    // Shared memory needs both the extension and a version reply; the pixmap support flag is not
    // used.
    m.shm = XShmQueryExtension(m.dpy) && XShmQueryVersion(m.dpy, &major, &minor, &pixmaps);
}

TScreenCapturer::~TScreenCapturer() = default;

bool TScreenCapturer::UsesSharedMemory() const
{
    return impl_->shm;
}

TRect TScreenCapturer::SourceRect(TCaptureSource source)
{
    // The root size is read on every call, so screen size changes are picked up.
    return impl_->SourceRect(source, impl_->RootRect());
}

void TScreenCapturer::Capture(TCaptureSource source, lumora::image::TIEBitmap& out, bool drawCursor)
{
    Impl& m = *impl_;
    const TRect screenRect = m.RootRect();
    const TRect rect = m.SourceRect(source, screenRect);
    // out is sized before the grab, and Convert fills exactly that size.
    out.Allocate(rect.Width, rect.Height, lumora::image::TIEPixelFormat::ie24RGB);
    // A null result from GrabShm covers no shared memory, a failed header and a failed request;
    // each one falls back to XGetImage.
    if (XImage* img = m.GrabShm(rect, screenRect)) {
        Impl::Convert(img, out);
    } else {
        XImage* plain = nullptr;
        {
            ErrorTrap trap(m.dpy);
            plain = XGetImage(m.dpy, m.root, rect.Left, rect.Top, unsigned(rect.Width), unsigned(rect.Height), AllPlanes, ZPixmap);
            // An image that came back even though an error was recorded is thrown away.
            if (trap.Failed() && plain != nullptr) {
                XDestroyImage(plain);
                plain = nullptr;
            }
        }
        if (plain == nullptr)
            throw EScreenError("screen capture failed");
        Impl::Convert(plain, out);
        XDestroyImage(plain);
    }
    if (drawCursor && m.xfixes)
        m.DrawCursor(rect, out);
}

} // namespace lumora::screen
