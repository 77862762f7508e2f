#pragma once
// The fast fuzz target's sound library (ManualSoundLib.cpp, linked in place
// of the plugin's CreateSoundLib): buffers without an SDL device, whose
// callback only the fuzzer calls.
#include <boost/intrusive_ptr.hpp>

#include "Player/Renderers/AudioRendererSDL/sound/SoundBufferSDL20.h"

namespace Kestro::Testing::Fuzz {

// The buffer made last (the open stream's), held until ForgetSoundBuffers.
boost::intrusive_ptr<Player::SoundBufferSDL20> LastSoundBuffer();
void ForgetSoundBuffers();

}  // namespace Kestro::Testing::Fuzz
