#include "widgets/TFormSize.h"

#include "common/IniFile.h"
#include "widgets/HandlerGuard.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace lumora {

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

QRect TFormSize::ClampToArea(const QRect& rect, const QRect& area)
{
    if (area.isEmpty())
        return rect;
    QRect r = rect;
    r.setWidth(std::min(r.width(), area.width()));
    r.setHeight(std::min(r.height(), area.height()));
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1));
    return r;
}

void TFormSize::Restore()
{
    if (iniFileName_.isEmpty())
        return;
    const TIniFile ini(iniFileName_.toStdString());
    const std::string s = section_.toStdString();
    const QRect current = form_->geometry();
    const int left = ini.ReadInteger(s, "Left", current.left());
    const int top = ini.ReadInteger(s, "Top", current.top());
    const int right = ini.ReadInteger(s, "Right", current.left() + current.width());
    const int bottom = ini.ReadInteger(s, "Bottom", current.top() + current.height());
    const bool maximized = ini.ReadBool(s, "Maximized", form_->isMaximized());

    QRect rect(left, top, std::max(1, right - left), std::max(1, bottom - top));
    QRect area;
    if (QScreen* screen = QGuiApplication::screenAt(rect.center()))
        area = screen->availableGeometry();
    else if (QScreen* primary = QGuiApplication::primaryScreen())
        area = primary->availableVirtualGeometry();
    rect = ClampToArea(rect, area);
    form_->setGeometry(rect);
    lastNormal_ = rect;
    maximized_ = maximized;
    if (maximized)
        form_->setWindowState(form_->windowState() | Qt::WindowMaximized);
}

void TFormSize::TakeState()
{
    const auto state = form_->windowState();
    maximized_ = state & Qt::WindowMaximized;
    // Only a normal window's geometry is its normal rectangle.
    if (!(state & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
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
    ini.WriteBool(s, "Maximized", maximized_);
}

bool TFormSize::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == form_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize
                             || event->type() == QEvent::WindowStateChange))
        TakeState();
    return QObject::eventFilter(watched, event);
}

} // namespace lumora
