#pragma once
// The server's main window.
#include <QMainWindow>

#include <string>

namespace lumora {
class TFormSize;
}

class TLumoMainForm : public QMainWindow {
    Q_OBJECT
public:
    // args are the program's command line; the first argument names the INI file.
    TLumoMainForm(int argc, char** argv, QWidget* parent = nullptr);
    ~TLumoMainForm() override;

    std::string IniFileName;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate(int argc, char** argv);
    void FormShow();
    void FormClose();

    lumora::TFormSize* FormSize1 = nullptr;
    bool shown_ = false;
};

extern TLumoMainForm* LumoMainForm;

// The caption text before the INI file name.
inline constexpr const char* ServerCaptionPrefix = "Kiri's Lumora Server 1.07 - [";
