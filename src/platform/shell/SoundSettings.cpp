#include "platform/shell/SoundSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace lumora::shell {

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
