// The viewer's picture view: received pictures, zoom filter, copy, full screen,
// and the keys that reach them.
#include "client/LumoClientMainUnit.h"

#include "client/PictureDecoder.h"
#include "widgets/HandlerGuard.h"
#include "widgets/NamedControls.h"
#include "widgets/TFormSize.h"
#include "widgets/TImageEnView.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>

using lumora::TResampleFilter;

void TForm1::BuildView()
{
    ImageEnView1 = lumora::Make<lumora::TImageEnView>(this, "ImageEnView1");
    ImageEnView1->SetBackground(Qt::black);
    ImageEnView1->SetAutoShrink(true);   // each picture fitted to the view
    ImageEnView1->SetAutoStretch(true);
    ImageEnView1->SetMouseSelect(true);
    ImageEnView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ImageEnView1, &QWidget::customContextMenuRequested, this,
            lumora::Guarded([this](const QPoint& pos) { PopupMenu1->popup(ImageEnView1->mapToGlobal(pos)); }));
    connect(ImageEnView1, &lumora::TImageEnView::DoubleClicked, this, lumora::Guarded([this] { ImageEnView1DblClick(); }));
    // Tab reaches the picture (a click leaves the keyboard where it was), and
    // there the Menu key or Shift+F10 opens its menu.
    ImageEnView1->setFocusPolicy(Qt::TabFocus);
    ImageEnView1->installEventFilter(this);
    // Full screen from the keyboard too, wherever the focus is; Escape leaves it.
    auto* fullScreenKey = lumora::Make<QAction>(this, "FullScreenKey");
    fullScreenKey->setShortcut(QKeySequence(Qt::Key_F11));
    connect(fullScreenKey, &QAction::triggered, this, lumora::Guarded([this](bool) { ImageEnView1DblClick(); }));
    addAction(fullScreenKey);
    connect(ImageEnView1, &lumora::TImageEnView::ImageChanged, this,
            [this] { PopupMenuCopy->setEnabled(!ImageEnView1->Image().isNull()); });
    setCentralWidget(ImageEnView1);
}

void TForm1::ApplyZoomFilter(int index)
{
    static constexpr TResampleFilter filters[3] = {TResampleFilter::rfNone, TResampleFilter::rfFastLinear,
                                                   TResampleFilter::rfBicubic};
    ImageEnView1->SetZoomFilter(filters[index]);
}

int TForm1::ZoomFilter() const
{
    switch (ImageEnView1->ZoomFilter()) {
    case TResampleFilter::rfNone: return 0;
    case TResampleFilter::rfFastLinear: return 1;
    default: return 2;
    }
}

// A picture that cannot be decoded leaves the previous one on show; the loop
// goes on with the next reply.
void TForm1::ShowPicture(const std::uint8_t* data, std::size_t size)
{
    QImage picture = PictureDecoder.Decode(data, size);
    if (!picture.isNull())
        PictureDecoder.Recycle(ImageEnView1->ReplaceImage(std::move(picture)));
}

void TForm1::ImageEnView1DblClick()
{
    if (FullScreen) {
        LeaveFullScreen();
        FullScreen = false;
    } else {
        EnterFullScreen();
        FullScreen = true;
    }
}

// Full screen is a state of the window, which the window manager frames anew
// without its decoration; the geometry keeper holds the normal rectangle meanwhile.
void TForm1::EnterFullScreen()
{
    // The keyboard goes to the picture before the host box is hidden, so the box
    // does not take the move for a choice of its text.
    if (TBToolbar1->isAncestorOf(QApplication::focusWidget()))
        ImageEnView1->setFocus(Qt::OtherFocusReason);
    StatusBar1->hide();
    TBToolbar1->hide();
    FormSize1->EnterFullScreen();
}

void TForm1::LeaveFullScreen()
{
    StatusBar1->show();
    TBToolbar1->show();
    FormSize1->LeaveFullScreen();
}

void TForm1::changeEvent(QEvent* event)
{
    // The window manager answers each request in its own time: an answer to an
    // earlier double click that comes after a later one is followed by the state
    // the user asked for last, so the window never stays out of step with its bars.
    if (event->type() == QEvent::WindowStateChange && event->spontaneous()
        && FullScreen != bool(windowState() & Qt::WindowFullScreen))
        QMetaObject::invokeMethod(this, [this] {
            if (FullScreen != bool(windowState() & Qt::WindowFullScreen))
                FullScreen ? FormSize1->EnterFullScreen() : FormSize1->LeaveFullScreen();
        }, Qt::QueuedConnection);
    QMainWindow::changeEvent(event);
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && FullScreen) {
        ImageEnView1DblClick();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// The picture's menu by keyboard: the Menu key arrives as a context-menu event
// by itself; Shift+F10 is made one, at the same place (the view's middle).
bool TForm1::ViewKeyFilter(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier)
        return false;
    const QPoint at = ImageEnView1->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, ImageEnView1->mapToGlobal(at), key->modifiers());
    QCoreApplication::sendEvent(ImageEnView1, &menu);
    return true;
}

void TForm1::PopupMenuCopyClick()
{
    ImageEnView1->CopyToClipboard();
}
