#pragma once
// Every control carries its name as objectName, so tests find it with findChild
// and settings can be traced to it. Named gives an object its name; Make
// creates a control under its parent with its name. Tags mark controls for
// group operations, as a component's Tag does.
#include <QString>
#include <QVariant>

#include <utility>

class QObject;
class QWidget;

namespace lumora {

// Gives object its name and returns it.
template <typename T>
T* Named(T* object, const QString& name)
{
    object->setObjectName(name);
    return object;
}
template <typename T>
T* Named(T* object, const char* name)
{
    return Named(object, QString::fromLatin1(name));
}

// Creates a W with its name; parent is the constructor's last argument.
template <typename W, typename Parent, typename... Args>
W* Make(Parent* parent, const char* name, Args&&... args)
{
    return Named(new W(std::forward<Args>(args)..., parent), name);
}

// The property that holds a control's tag.
inline constexpr const char* TagProperty = "Tag";
// The tag of the controls that are locked while a connection or a stream runs.
inline constexpr int LockedTag = 99;

template <typename T>
T* Tagged(T* object, int tag)
{
    object->setProperty(TagProperty, tag);
    return object;
}
int TagOf(const QObject* object);

// Enables or disables every widget under owner whose tag is tag, in the
// order of owner's children.
void EnableTagged(QWidget* owner, bool value, int tag = LockedTag);

} // namespace lumora
