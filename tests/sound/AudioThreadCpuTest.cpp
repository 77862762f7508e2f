// A callback waiting for bytes that nobody writes sleeps rather than spins:
// on the real-time-paced dummy driver, SDL's audio thread uses a small share
// of one core while every callback waits out its bound.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "tests/support/SoundBufferPeer.h"
#include "tests/support/SoundTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// SDL names its playback thread "SDLAudioP<id>" (older versions "SDLAudio...").
// The new thread names itself once it runs, a little after the device has
// opened, so callers poll for it.
pid_t FindSdlAudioThread() {
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    pid_t found = -1;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("SDLAudio", 0) == 0 && name.rfind("SDLAudioC", 0) != 0)
            found = static_cast<pid_t>(std::stol(entry->d_name));
    }
    ::closedir(dir);
    return found;
}

// CPU time the thread has used, in nanoseconds (user + system).
int64_t ThreadCpuNs(pid_t tid) {
    std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long onCpu = -1;
    if (schedstat >> onCpu) return onCpu;
    // Without scheduler statistics: utime and stime (fields 14, 15) in ticks.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return (utime + stime) * (1000000000LL / ::sysconf(_SC_CLK_TCK));
}

class AudioThreadCpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
};

TEST_F(AudioThreadCpuTest, CallbackWaitingForUnwrittenBytesDoesNotBurnACore) {
    const StreamFormat format = S16(2, 44100);
    Player::SoundFormat sf = ToSoundFormat(format);
    Player::SoundBufferDesc desc{1, static_cast<uint32_t>(format.BytesPerSecond()), &sf};
    boost::intrusive_ptr<Player::ISoundLib> lib(new Player::SoundLibSDL20());
    boost::intrusive_ptr<Player::ISoundBuffer> created = lib->CreateSoundBuffer(&desc);
    ASSERT_TRUE(created);
    auto* buffer = static_cast<SoundBufferSDL20*>(created.get());
    pid_t audioThread = -1;
    ASSERT_TRUE(WaitUntil([&] { return (audioThread = FindSdlAudioThread()) > 0; }, milliseconds(5000)))
        << "SDL's audio thread not found among /proc/self/task/*/comm";

    // Stopped, for a baseline of what SDL's thread costs by itself.
    const auto measure = [&](milliseconds span) {
        const int64_t cpu0 = ThreadCpuNs(audioThread);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(span);
        const int64_t cpu1 = ThreadCpuNs(audioThread);
        const double wall = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        return static_cast<double>(cpu1 - cpu0) / wall;
    };
    const double stoppedShare = measure(milliseconds(300));

    ASSERT_EQ(buffer->Play(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return SoundPeer::Starved(*buffer) >= 2; }, milliseconds(5000)));
    const uint64_t starved0 = SoundPeer::Starved(*buffer);
    const double waitingShare = measure(milliseconds(1000));
    const uint64_t waits = SoundPeer::Starved(*buffer) - starved0;

    std::cout << "SDL audio thread CPU: stopped " << stoppedShare * 100.0
              << "% of a core, waiting on unwritten "
              << "bytes " << waitingShare * 100.0 << "% of a core (" << waits
              << " callbacks gave up in 1 s)\n";
    RecordProperty("waiting_cpu_permille", static_cast<int>(waitingShare * 1000.0));
    EXPECT_GE(waits, 10u) << "the callbacks did not wait";
    // A busy wait takes about a third of a core here (each callback spins
    // 11.6 ms, and the dummy driver then sleeps a request's 23 ms: 33% measured
    // with a spinning build); a sleeping one takes next to nothing (0.2-0.4%,
    // sanitizers included). The bound is loose for busy machines and still
    // catches a spin.
    EXPECT_LT(waitingShare, 0.25);
    created.reset();
}

}  // namespace
}  // namespace Kestro::Testing
