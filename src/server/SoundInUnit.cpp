#include "server/SoundInUnit.h"

TSoundInForm* SoundInForm = nullptr;

TSoundInForm::TSoundInForm(QWidget* parent) : QWidget(parent)
{
    SoundInForm = this;
    setObjectName(QStringLiteral("SoundInForm"));
}

TSoundInForm::~TSoundInForm()
{
    if (SoundInForm == this)
        SoundInForm = nullptr;
}
