#include "widgets/KeyboardFocus.h"

#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace lumora {

int ExecFromOpener(QDialog& dialog)
{
    const QPointer<QWidget> opener = dialog.parentWidget() != nullptr ? dialog.parentWidget()->window() : nullptr;
    const int result = dialog.exec();
    if (opener != nullptr && opener->isVisible()) {
        opener->activateWindow();
        // Once more when the events of the closing have been handled: the window
        // manager may hand the focus on after it has taken this request.
        QTimer::singleShot(0, opener, [opener] {
            if (opener->isVisible())
                opener->activateWindow();
        });
    }
    return result;
}

namespace {

class TBuddyWatch : public QObject {
public:
    TBuddyWatch(QLabel* label, QWidget* buddy) : QObject(label), label_(label), buddy_(buddy)
    {
        buddy->installEventFilter(this);
        label->setEnabled(buddy->isEnabled());
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A buddy enabled again with its parent follows too: the label takes the
        // buddy's state whenever that changes.
        if (watched == buddy_ && event->type() == QEvent::EnabledChange)
            label_->setEnabled(buddy_->isEnabled());
        return false;
    }

private:
    QLabel* label_;
    QPointer<QWidget> buddy_;
};

} // namespace

void FollowBuddyEnabled(QLabel* label)
{
    if (label->buddy() != nullptr)
        new TBuddyWatch(label, label->buddy());
}

} // namespace lumora
