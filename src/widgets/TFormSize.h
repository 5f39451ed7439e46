#pragma once
// Keeps a window's geometry in an INI section under Left, Top, Right, Bottom
// (the window's normal rectangle) and Maximized. Restore uses the window's
// current bounds as defaults and keeps the rectangle on the desktop; the
// geometry is written back when the keeper is destroyed with its window.
#include <QObject>
#include <QRect>
#include <QString>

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

    // Reads the stored geometry and applies it to the window.
    void Restore();
    // Writes the window's geometry now (also done at destruction).
    void Save();

    // The rectangle moved (and if need be shrunk) into the available area.
    static QRect ClampToArea(const QRect& rect, const QRect& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Takes the window's maximized state and, while it is normal, its rectangle.
    void TakeState();

    QWidget* form_;
    QString section_;
    QString iniFileName_;
    QRect lastNormal_;
    bool maximized_ = false;
};

} // namespace lumora
