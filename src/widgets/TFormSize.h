#pragma once
// Keeps a window's geometry in an INI section under Left, Top, Right, Bottom
// (the window's normal rectangle, its client area) and Maximized. Restore uses
// the window's current bounds as defaults and keeps the whole window, frame and
// title bar included, on the desktop; the geometry is written back when the
// keeper is destroyed with its window. Full screen is a state of the same
// window: the normal rectangle stays what it was before, and leaving full
// screen gives the normal window back there.
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

class QWidget;

namespace lumora {

class TFormSize : public QObject {
    Q_OBJECT
public:
    TFormSize(QWidget* form, QString section);
    ~TFormSize() override;

    void SetIniFileName(const QString& fileName) { iniFileName_ = fileName; }
    const QString& IniFileName() const { return iniFileName_; }
    const QString& Section() const { return section_; }

    // Where the window's frame goes when no rectangle is stored; without one the
    // window is centred on the screen.
    void SetDesignPosition(QPoint framePos) { designPos_ = framePos; }

    // Reads the stored geometry and applies it to the window.
    void Restore();
    // Writes the window's geometry now (also done at destruction). A window in
    // full screen counts as maximized.
    void Save();

    // Full screen on, from a normal or a maximized window; off gives the normal
    // window at its normal rectangle. Whatever the window manager reports on the
    // way, from the request until the window is back, is not taken as the normal
    // rectangle.
    void EnterFullScreen();
    void LeaveFullScreen();

    // The frame moved (and if need be shrunk, never below minimum) into the
    // available area; a frame larger than the area at its minimum keeps the
    // area's top-left corner, so the title bar stays reachable.
    static QRect ClampToArea(const QRect& frame, const QRect& area, const QSize& minimum = QSize(0, 0));
    // The stored edges as a client rectangle, or none when they cannot be a window
    // (empty, inverted, or beyond any screen's coordinates).
    static std::optional<QRect> StoredRect(std::int64_t left, std::int64_t top, std::int64_t right,
                                           std::int64_t bottom);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Takes the window's maximized state and, while it is normal, its rectangle.
    void TakeState();
    // The size the window really gets: its own and its layout's minimum.
    QSize MinimumSize() const;
    QRect AreaFor(const QRect& frame) const;
    // The client rectangle for the stored or design placement with frame m around it.
    QRect Target(const QMargins& m) const;
    // Once the window manager has framed the window, places it again with the
    // real frame; false while the frame is not known yet.
    bool FitShownFrame();
    // Looks for the frame now and, until it is known, again a little later.
    void LookForFrame(int looksLeft);

    QWidget* form_;
    QString section_;
    QString iniFileName_;
    std::optional<QPoint> designPos_;
    std::optional<QRect> stored_;   // what Restore read, none when unusable
    QSize designSize_;
    QRect placed_;                  // where Restore put the window
    bool resized_ = false;          // to another size than placed_ since
    QRect lastNormal_;
    bool maximized_ = false;
    bool fitPending_ = false;
    bool fullScreen_ = false;       // asked for, whatever the window manager has done yet
    bool restoring_ = false;        // full screen left, the window not yet back at lastNormal_
};

} // namespace lumora
