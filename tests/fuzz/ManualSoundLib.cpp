// The sound library of the fast fuzz target: real sound buffers (the ring,
// its regions, the callback) with no SDL device behind them, so that no SDL
// thread runs and the fuzzer plays each device buffer itself by calling the
// callback of the buffer made last.
#include "tests/fuzz/ManualSoundLib.h"

#include <mutex>

#include "Player/Renderers/AudioRendererSDL/sound/ISoundLib.h"
#include "runtime/RefCountImpl.h"
#include "tests/sound/SoundBufferPeer.h"

namespace Kestro::Testing::Fuzz {
namespace {

std::mutex lastMutex;
boost::intrusive_ptr<Player::SoundBufferSDL20> last;  // guarded by lastMutex

class ManualSoundLib final : public Player::ISoundLib {
public:
    KESTRO_IMPLEMENT_REFCOUNT
    int32_t Initialize() override { return 0; }
    boost::intrusive_ptr<Player::ISoundBuffer> CreateSoundBuffer(
        const Player::SoundBufferDesc* desc) override {
        if (desc == nullptr || desc->format == nullptr) return {};
        boost::intrusive_ptr<Player::SoundBufferSDL20> buffer = SoundPeer::MakeWithoutDevice(*desc);
        std::lock_guard<std::mutex> lock(lastMutex);
        last = buffer;
        return buffer;
    }

private:
    RefCountImpl refCount;
};

}  // namespace

boost::intrusive_ptr<Player::SoundBufferSDL20> LastSoundBuffer() {
    std::lock_guard<std::mutex> lock(lastMutex);
    return last;
}

void ForgetSoundBuffers() {
    std::lock_guard<std::mutex> lock(lastMutex);
    last.reset();
}

}  // namespace Kestro::Testing::Fuzz

namespace Kestro::Player {

boost::intrusive_ptr<ISoundLib> CreateSoundLib() {
    return boost::intrusive_ptr<ISoundLib>(new Testing::Fuzz::ManualSoundLib());
}

}  // namespace Kestro::Player
