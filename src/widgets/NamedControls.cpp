/*
 * Reads a control's tag from its dynamic property and enables or disables every descendant widget
 * whose tag matches.
 */
#include "widgets/NamedControls.h"

#include <QWidget>

namespace lumora {

int TagOf(const QObject* object)
{
    return object->property(TagProperty).toInt();
}

void EnableTagged(QWidget* owner, bool value, int tag)
{
    for (QWidget* w : owner->findChildren<QWidget*>())
        if (TagOf(w) == tag)
            w->setEnabled(value);
}

} // namespace lumora
