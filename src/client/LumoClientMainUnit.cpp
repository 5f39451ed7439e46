#include "client/LumoClientMainUnit.h"

#include "common/Paths.h"
#include "widgets/HandlerGuard.h"
#include "widgets/TFormSize.h"

#include <QCoreApplication>

TForm1* Form1 = nullptr;

TForm1::TForm1(int argc, char** argv, QWidget* parent) : QMainWindow(parent)
{
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kiri's Lumora Client"));
    resize(391, 257);
    setMinimumSize(234, 50);
    FormSize1 = new lumora::TFormSize(this, QStringLiteral("LumoMainForm"));
    FormCreate(argc, argv);
}

TForm1::~TForm1()
{
    lumora::RunGuarded([this] { FormDestroy(); });
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate(int argc, char** argv)
{
    IniFileName = lumora::ProgramIniFileName(argc, argv, QCoreApplication::applicationFilePath().toStdString());
    FormSize1->SetIniFileName(QString::fromStdString(IniFileName));
    FormSize1->Restore();
    setWindowTitle(QString::fromUtf8(ClientCaptionPrefix)
                   + QString::fromStdString(lumora::ExtractFileName(IniFileName)) + QStringLiteral("]"));
}

void TForm1::FormDestroy()
{
    FormSize1->Save();
}
