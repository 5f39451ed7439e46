#pragma once
// The viewer's window.
#include <QMainWindow>

#include <string>

namespace lumora {
class TFormSize;
}

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    TForm1(int argc, char** argv, QWidget* parent = nullptr);
    ~TForm1() override;

    std::string IniFileName;

private:
    void FormCreate(int argc, char** argv);
    void FormDestroy();

    lumora::TFormSize* FormSize1 = nullptr;
};

extern TForm1* Form1;

inline constexpr const char* ClientCaptionPrefix = "Kiri's Lumora Client 1.07 - [";
