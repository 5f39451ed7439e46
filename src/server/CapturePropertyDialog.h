#pragma once
// The camera's settings pages: one row per device control (slider, check box,
// menu or button); every change goes to the device at once.
#include <QDialog>

namespace lumora::capture {
class TVideoCapture;
}

class TCapturePropertyDialog : public QDialog {
    Q_OBJECT
public:
    TCapturePropertyDialog(lumora::capture::TVideoCapture& device, const QString& deviceName, QWidget* parent = nullptr);

private:
    lumora::capture::TVideoCapture& device_;
};
