#include "server/StreamSound.h"

namespace lumora {

void StartStreamSound(IStreamSound& sound)
{
    sound.StartSound(sound.RecordChecked() ? sound.WavFileName() : std::string());
}

} // namespace lumora
