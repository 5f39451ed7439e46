#pragma once
// Opens the desktop's sound settings on the page of the input devices.
#include <QString>
#include <QStringList>

namespace lumora::shell {

struct TSoundSettingsProgram {
    QString program;
    QStringList arguments;
};

// The programs tried, in order: the first one found on PATH is started.
const QList<TSoundSettingsProgram>& SoundSettingsPrograms();

// Starts the first installed sound settings program without waiting for it and
// without a shell. Returns the program started, or an empty text when none
// could be started; callers ignore the outcome.
QString OpenSoundInputSettings();

} // namespace lumora::shell
