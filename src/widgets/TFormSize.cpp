#include "widgets/TFormSize.h"

#include "common/IniFile.h"
#include "widgets/HandlerGuard.h"

#include <QEvent>
#include <QResizeEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace lumora {

namespace {

// The frame the window manager puts around a window is known only once a window
// has been framed. Until then a typical frame is assumed; the real one, once
// seen, serves the windows restored after it.
QMargins& KnownFrameMargins()
{
    static QMargins margins(4, 30, 4, 4);
    return margins;
}

// Further than this no screen reaches, and no window is this large.
constexpr std::int64_t CoordinateLimit = QWIDGETSIZE_MAX;

// How often, 50 ms apart, a shown window is looked at for its frame.
constexpr int FrameLooks = 40;

// Neither maximized, minimized nor full screen.
bool IsNormal(Qt::WindowStates state)
{
    return !(state & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
}

// The frame the X window manager has put around the window (_NET_FRAME_EXTENTS),
// read afresh: Qt keeps the margins it saw first, which may be from before the
// window was framed. None before the window is framed, and off X11.
std::optional<QMargins> WindowManagerFrame(QWidget* form)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || form->windowHandle() == nullptr)
        return std::nullopt;
    xcb_connection_t* c = x11->connection();
    static constexpr char Name[] = "_NET_FRAME_EXTENTS";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof Name - 1, Name), nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return std::nullopt;
    const auto window = static_cast<xcb_window_t>(form->winId());
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // left, right, top, bottom
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

} // namespace

TFormSize::TFormSize(QWidget* form, QString section)
    : QObject(form), form_(form), section_(std::move(section)), lastNormal_(form->geometry())
{
    setObjectName(QStringLiteral("FormSize1"));
    form_->installEventFilter(this);
}

TFormSize::~TFormSize()
{
    // We go with the window, from inside its base destructor: its geometry and
    // state fields are still whole there, its children are what is being freed.
    RunGuarded([this] { Save(); });
}

QRect TFormSize::ClampToArea(const QRect& frame, const QRect& area, const QSize& minimum)
{
    if (area.isEmpty())
        return frame;
    QRect r = frame;
    r.setWidth(std::max(std::min(r.width(), area.width()), minimum.width()));
    r.setHeight(std::max(std::min(r.height(), area.height()), minimum.height()));
    // The far edge first, then the near one: a frame larger than the area keeps
    // its top-left corner (and title bar) on the screen.
    r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() - r.width() + 1)));
    r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() - r.height() + 1)));
    return r;
}

std::optional<QRect> TFormSize::StoredRect(std::int64_t left, std::int64_t top, std::int64_t right,
                                           std::int64_t bottom)
{
    const std::int64_t width = right - left;
    const std::int64_t height = bottom - top;
    auto within = [](std::int64_t v) { return v >= -CoordinateLimit && v <= CoordinateLimit; };
    if (width <= 0 || height <= 0 || width > CoordinateLimit || height > CoordinateLimit)
        return std::nullopt;
    if (!within(left) || !within(top) || !within(right) || !within(bottom))
        return std::nullopt;
    return QRect(int(left), int(top), int(width), int(height));
}

QSize TFormSize::MinimumSize() const
{
    if (QLayout* layout = form_->layout())
        layout->activate();
    QSize size = form_->minimumSize();
    if (form_->minimumSizeHint().isValid())
        size = size.expandedTo(form_->minimumSizeHint());
    return size.boundedTo(form_->maximumSize());
}

QRect TFormSize::AreaFor(const QRect& frame) const
{
    if (QScreen* screen = QGuiApplication::screenAt(frame.center()))
        return screen->availableGeometry();
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary->availableGeometry();
    return {};
}

void TFormSize::Restore()
{
    if (iniFileName_.isEmpty())
        return;
    const TIniFile ini(iniFileName_.toStdString());
    const std::string s = section_.toStdString();
    const QRect current = form_->geometry();
    const bool anyStored = ini.ValueExists(s, "Left") || ini.ValueExists(s, "Top") || ini.ValueExists(s, "Right")
                        || ini.ValueExists(s, "Bottom");
    // Read wide: the edges of a damaged file may be anywhere in the integer range.
    auto read = [&](const char* key, std::int64_t fallback) -> std::int64_t {
        const auto value = TIniFile::ParseInteger(ini.ReadString(s, key, ""));
        return value ? *value : fallback;
    };
    std::optional<QRect> stored;
    if (anyStored) {
        const std::int64_t left = read("Left", current.left());
        const std::int64_t top = read("Top", current.top());
        stored = StoredRect(left, top, read("Right", left + current.width()), read("Bottom", top + current.height()));
    }
    const bool maximized = ini.ReadBool(s, "Maximized", form_->isMaximized());

    stored_ = stored;
    designSize_ = current.size();
    const QRect target = Target(KnownFrameMargins());
    form_->setGeometry(target);
    lastNormal_ = target;
    placed_ = target;
    resized_ = false;
    fitPending_ = true;
    maximized_ = maximized;
    if (maximized)
        form_->setWindowState(form_->windowState() | Qt::WindowMaximized);
}

QRect TFormSize::Target(const QMargins& m) const
{
    const QSize minimum = MinimumSize();
    if (stored_) {
        QRect client = *stored_;
        client.setSize(client.size().expandedTo(minimum).boundedTo(form_->maximumSize()));
        const QRect frame = client.marginsAdded(m);
        return ClampToArea(frame, AreaFor(frame), minimum.grownBy(m)).marginsRemoved(m);
    }
    // No usable rectangle: the design size, the frame at the design position or
    // centred on the screen.
    QRect frame(designPos_.value_or(QPoint()), designSize_.expandedTo(minimum).grownBy(m));
    QRect area = AreaFor(frame);
    if (!designPos_) {
        if (QScreen* primary = QGuiApplication::primaryScreen())
            area = primary->availableGeometry();
        frame.moveCenter(area.center());
    }
    return ClampToArea(frame, area, minimum.grownBy(m)).marginsRemoved(m);
}

bool TFormSize::FitShownFrame()
{
    const QRect client = form_->geometry();
    QMargins m;
    if (const auto extents = WindowManagerFrame(form_)) {
        m = *extents;
    } else {
        const QRect frame = form_->frameGeometry();
        m = QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                     frame.bottom() - client.bottom());
        if (m.isNull())
            return false; // not framed yet
    }
    KnownFrameMargins() = m;
    // Maximized, or resized since by the program or the user: the window stays
    // as it is (placing it again would undo a resize still on its way).
    if (!IsNormal(form_->windowState()) || resized_)
        return true;
    // Placed again with the real frame: the assumed one may have been too small
    // to keep the title bar on the screen, or larger than need be.
    const QRect target = Target(m);
    if (target != client)
        form_->setGeometry(target);
    return true;
}

void TFormSize::LookForFrame(int looksLeft)
{
    if (!form_->isVisible())
        return;
    bool framed = false;
    RunGuarded([&] { framed = FitShownFrame(); });
    if (framed || looksLeft <= 1)
        return;
    QTimer::singleShot(50, this, [this, looksLeft] { LookForFrame(looksLeft - 1); });
}

void TFormSize::TakeState()
{
    const auto state = form_->windowState();
    if (restoring_ && IsNormal(state) && form_->geometry() == lastNormal_)
        restoring_ = false;
    // Between the request and the window manager's answer the state Qt reports
    // and the geometry it has may belong to different steps.
    if (fullScreen_ || restoring_)
        return;
    maximized_ = state & Qt::WindowMaximized;
    // Only a normal window's geometry is its normal rectangle.
    if (IsNormal(state))
        lastNormal_ = form_->geometry();
}

void TFormSize::Save()
{
    TakeState();
    if (iniFileName_.isEmpty())
        return;
    TIniFile ini(iniFileName_.toStdString());
    const std::string s = section_.toStdString();
    ini.WriteInteger(s, "Left", lastNormal_.left());
    ini.WriteInteger(s, "Top", lastNormal_.top());
    ini.WriteInteger(s, "Right", lastNormal_.left() + lastNormal_.width());
    ini.WriteInteger(s, "Bottom", lastNormal_.top() + lastNormal_.height());
    ini.WriteBool(s, "Maximized", maximized_ || fullScreen_);
}

void TFormSize::EnterFullScreen()
{
    TakeState();
    fullScreen_ = true;
    form_->setWindowState((form_->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) | Qt::WindowFullScreen);
}

void TFormSize::LeaveFullScreen()
{
    fullScreen_ = false;
    restoring_ = true;
    maximized_ = false;
    form_->setWindowState(form_->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    // The window manager puts a window back where it was before full screen, but
    // may have seen a maximized window or a transient place there: the normal
    // rectangle is asked for after the state, so it is the last word.
    form_->setGeometry(lastNormal_);
}

bool TFormSize::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == form_) {
        switch (event->type()) {
        case QEvent::Resize:
            resized_ = resized_ || static_cast<QResizeEvent*>(event)->size() != placed_.size();
            TakeState();
            break;
        case QEvent::Move:
            TakeState();
            break;
        case QEvent::WindowStateChange:
            // The window manager's own word that the window is normal again: what
            // it reports from now on is the normal window, wherever it put it.
            if (restoring_ && event->spontaneous() && IsNormal(form_->windowState()))
                restoring_ = false;
            TakeState();
            break;
        case QEvent::Show:
            // The frame is known once the window manager has framed the window,
            // which its first exposure follows.
            if (QWindow* window = form_->windowHandle())
                window->installEventFilter(this);
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::Expose && watched == form_->windowHandle() && fitPending_
               && form_->windowHandle()->isExposed()) {
        fitPending_ = false;
        LookForFrame(FrameLooks);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace lumora
