// Frame processing, motion detection, the similarity graph and the timers.
#include "server/LumoServerMainUnit.h"

void TLumoMainForm::ImageEnView1DShowNewFrame() {}

void TLumoMainForm::ProcessFrame() {}

void TLumoMainForm::DrawSimilarityGraph(double) {}

void TLumoMainForm::Timer1Timer() {}

void TLumoMainForm::Timer2Timer() {}
