// The main window's settings in the INI file.
#include "server/LumoServerMainUnit.h"

void TLumoMainForm::LoadSettings() {}

void TLumoMainForm::SaveSettings() {}
