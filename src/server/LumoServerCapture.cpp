// Capture devices, video formats and the distribute and screen buttons.
#include "server/LumoServerMainUnit.h"

#include <QStringList>

QStringList TLumoMainForm::CaptureDeviceNames()
{
    return {};
}

void TLumoMainForm::ConnectCamera() {}

void TLumoMainForm::DisconnectCamera() {}

void TLumoMainForm::StartCamera() {}

void TLumoMainForm::StopCamera() {}

void TLumoMainForm::RefreshVideoFormats() {}

void TLumoMainForm::ComboBox1Change() {}

void TLumoMainForm::ComboBox2Change() {}

void TLumoMainForm::BitBtn1Click() {}

void TLumoMainForm::SpeedButton1Click() {}

void TLumoMainForm::SpeedButton2Click() {}

void TLumoMainForm::SoundCheckClick() {}
