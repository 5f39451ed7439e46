#include "server/ServerSetUnit.h"

TServerSetForm* ServerSetForm = nullptr;

TServerSetForm::TServerSetForm(QWidget* parent) : QWidget(parent)
{
    ServerSetForm = this;
    setObjectName(QStringLiteral("ServerSetForm"));
}

TServerSetForm::~TServerSetForm()
{
    if (ServerSetForm == this)
        ServerSetForm = nullptr;
}
