// A sound library that cannot be made, for the plugin build that tests the
// failing construction.
#include "Player/Renderers/AudioRendererSDL/sound/ISoundLib.h"

namespace Kestro::Player {

boost::intrusive_ptr<ISoundLib> CreateSoundLib() { return {}; }

}  // namespace Kestro::Player
