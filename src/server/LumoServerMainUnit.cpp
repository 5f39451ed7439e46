#include "server/LumoServerMainUnit.h"

#include "common/Paths.h"
#include "widgets/HandlerGuard.h"
#include "widgets/TFormSize.h"

#include <QCloseEvent>
#include <QCoreApplication>

TLumoMainForm* LumoMainForm = nullptr;

TLumoMainForm::TLumoMainForm(int argc, char** argv, QWidget* parent) : QMainWindow(parent)
{
    LumoMainForm = this;
    setObjectName(QStringLiteral("LumoMainForm"));
    setWindowTitle(QStringLiteral("Kiri's Lumora Server"));
    setGeometry(310, 150, 800, 632);
    FormSize1 = new lumora::TFormSize(this, QStringLiteral("LumoMainForm"));
    FormCreate(argc, argv);
}

TLumoMainForm::~TLumoMainForm()
{
    if (LumoMainForm == this)
        LumoMainForm = nullptr;
}

void TLumoMainForm::FormCreate(int argc, char** argv)
{
    IniFileName = lumora::ProgramIniFileName(argc, argv, QCoreApplication::applicationFilePath().toStdString());
    FormSize1->SetIniFileName(QString::fromStdString(IniFileName));
    FormSize1->Restore();
    setWindowTitle(QString::fromUtf8(ServerCaptionPrefix)
                   + QString::fromStdString(lumora::ExtractFileName(IniFileName)) + QStringLiteral("]"));
}

void TLumoMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        lumora::RunGuarded([this] { FormShow(); });
    }
}

void TLumoMainForm::FormShow() {}

void TLumoMainForm::closeEvent(QCloseEvent* event)
{
    lumora::RunGuarded([this] { FormClose(); });
    FormSize1->Save();
    event->accept();
}

void TLumoMainForm::FormClose() {}
