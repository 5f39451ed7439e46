#include "platform/shell/SoundSettings.h"

#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace lumora::shell {

namespace {

struct TSoundSettingsProgram {
    QString program;
    QStringList arguments;
};

// The programs tried, in order: the first one found on PATH is started.
const QList<TSoundSettingsProgram>& SoundSettingsPrograms()
{
    // PulseAudio's volume control opens on its input devices tab with --tab=4;
    // the desktops' own settings open on their sound page.
    static const QList<TSoundSettingsProgram> programs = {
        {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}},
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
    };
    return programs;
}

} // namespace

QString OpenSoundInputSettings()
{
    for (const auto& candidate : SoundSettingsPrograms()) {
        const QString path = QStandardPaths::findExecutable(candidate.program);
        if (path.isEmpty())
            continue;
        if (QProcess::startDetached(path, candidate.arguments))
            return candidate.program;
    }
    return {};
}

} // namespace lumora::shell
