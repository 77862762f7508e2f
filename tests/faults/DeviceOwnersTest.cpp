// SDL's one audio device between renderers and the device's worker, on the
// disk driver through a device that a test can lose, hang or stall
// (LosableDiskDevice): a renderer released while the worker reopens its lost
// device, a renderer whose device another renderer takes (at once, or while
// the device hangs), and what each host call may wait for meanwhile. Every
// case checks that the SDL session counts the renderer until the worker is
// done with its device, and that nothing crashes or hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "runtime/SDLManager.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/LosableDiskDevice.h"
#include "tests/support/PatternSource.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/StreamFormat.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 32-bit samples, whose pattern never repeats: a piece of the recording is
// placed in the stream by its bytes alone.
const StreamFormat kFormat = S32(2, 44100);
// About four times real time: fast, and slow enough that the feeder sees
// every half crossing.
constexpr int kDiskDelayMs = 5;
// A host call that waits for a hung device waits until the test ends the
// hang: far beyond this.
constexpr auto kReturnsWithin = 2s;
// What a device had taken when another renderer took it (the device buffer,
// the pipe, the file buffer): the most a break may lose.
constexpr size_t kTakenAtBreak = 3 * 1024 * 8 + BUFSIZ;

int Devices() { return SDLManager::Get().GetAudioDeviceCount(); }

// A renderer as a host holds it: only its interface.
boost::intrusive_ptr<IAudioRenderer> NewRenderer() { return CreateAudioOutputDevice()->GetRenderer(); }

// Runs `call` on a thread of its own; true when it returned within the
// bound. A call that waits longer is let go by `unhang` (ending the hang),
// so the test fails instead of hanging.
template <typename Call, typename Unhang>
bool ReturnsWhileHung(Call call, Unhang unhang) {
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(kReturnsWithin) == std::future_status::ready) return true;
    unhang();
    done.wait();
    return false;
}

class DeviceOwners : public ::testing::Test {
protected:
    void SetUp() override { UseDiskDriver(device.Path(), kDiskDelayMs); }
    void TearDown() override {
        device.Accept();
        EXPECT_TRUE(WaitUntil([] { return Devices() == 0; }, 10s)) << "a renderer stayed counted";
    }

    // Waits until the device has taken `seconds` more of the stream's bytes.
    bool WaitForBytes(double seconds) {
        const size_t target = device.Size() + static_cast<size_t>(seconds * kFormat.BytesPerSecond());
        return WaitUntil([&] { return device.Size() >= target; }, 15s);
    }

    LosableDiskDevice device;
};

// The device is lost at once (its writes fail), and while the worker's
// reopen waits in SDL's open the host releases the renderer: the release
// returns at once, the session counts the device until the reopen is over
// (SDL's audio is not shut down under it), and the reopened device of a
// renderer that is gone plays nothing of its stream.
TEST_F(DeviceOwners, ReleaseWhileTheWorkerReopensTheLostDevice) {
    device.FailWrites();
    PatternSource source(kFormat, 44100 * 2, {1024});
    RecordingListener listener;
    boost::intrusive_ptr<IAudioRenderer> renderer = NewRenderer();
    ASSERT_TRUE(renderer->Open(&source, &listener));
    ASSERT_TRUE(renderer->Play());
    ASSERT_TRUE(WaitUntil([&] { return renderer->IsDeviceLost(); }, 10s)) << "the loss was never seen";
    device.Hang();
    ASSERT_TRUE(LosableDiskDevice::WaitForHeldUpOpen(10s)) << "the worker never reopened the device";

    EXPECT_TRUE(ReturnsWhileHung([&] { renderer.reset(); }, [&] { device.Accept(); }))
        << "the release waited for the reopen";
    EXPECT_EQ(Devices(), 1) << "the session let SDL go while the renderer's reopen was under way";
    device.Accept();
    EXPECT_TRUE(WaitUntil([] { return Devices() == 0; }, 10s))
        << "the session never heard of the renderer's end";
    const std::vector<uint8_t> recording = device.BytesAfterClose();
    EXPECT_TRUE(AllBytes(recording, 0, recording.size(), kFormat.SilenceByte()))
        << "a renderer that was gone played on";
}

// How another renderer's open takes the device from one that plays, and
// then lets it go again.
struct Taking {
    const char* name;
    StreamFormat format;  // the taker's
    bool opens;           // the taker's Open succeeds
    bool hung;            // the device hangs (its writes wait) before the taker opens
};

std::ostream& operator<<(std::ostream& out, const Taking& t) { return out << t.name; }

class DeviceTaken : public DeviceOwners, public ::testing::WithParamInterface<Taking> {};

// From the moment the taker opens, the first renderer says its device is
// lost, its clock stands, nothing is used up and every call returns at once;
// once the taker lets go (released, or
// refused by SDL), the first renderer goes on where it broke off, to its end,
// nothing repeated.
TEST_P(DeviceTaken, TheRendererSaysItsDeviceIsLostAndGoesOnOnceTheDeviceIsFree) {
    const Taking& t = GetParam();
    PatternSource first(kFormat, 44100 * 4, {1024});
    RecordingListener firstEnd;
    PatternSource second(t.format, 44100, {1024});
    RecordingListener secondEnd;
    boost::intrusive_ptr<IAudioRenderer> playing = NewRenderer();
    ASSERT_TRUE(playing->Open(&first, &firstEnd));
    ASSERT_TRUE(playing->Play());
    ASSERT_TRUE(WaitForBytes(1.0));
    EXPECT_FALSE(playing->IsDeviceLost());
    if (t.hung) {
        device.Stall();
        // Hung once the clock stands: no callback takes the ring any more.
        int64_t last = playing->GetPosition();
        Clock::time_point since = Clock::now();
        ASSERT_TRUE(WaitUntil(
            [&] {
                const int64_t now = playing->GetPosition();
                if (now != last) {
                    last = now;
                    since = Clock::now();
                }
                return Clock::now() - since > 400ms;
            },
            10s));
    }

    boost::intrusive_ptr<IAudioRenderer> taker = NewRenderer();
    bool opened = false;
    EXPECT_TRUE(
        ReturnsWhileHung([&] { opened = taker->Open(&second, &secondEnd); }, [&] { device.Accept(); }))
        << "Open waited for the hung device";
    EXPECT_EQ(opened, t.opens);
    if (t.opens) {
        EXPECT_TRUE(playing->IsDeviceLost()) << "the device was taken, and the renderer says nothing";
        const int64_t standing = playing->GetPosition();
        EXPECT_TRUE(ReturnsWhileHung(
            [&] {
                playing->Pause();
                playing->Play();
            },
            [&] { device.Accept(); }))
            << "the first renderer's calls waited for the device";
        if (t.hung) device.Accept();
        // The taker's device plays (silence: it is not started), for longer
        // than the first renderer takes to ask for its device again.
        if (!t.hung) {
            ASSERT_TRUE(WaitForBytes(3.0));
        }
        EXPECT_TRUE(playing->IsDeviceLost());
        EXPECT_TRUE(playing->IsPlaying());
        EXPECT_EQ(playing->GetPosition(), standing) << "the clock ran on without a device";
        EXPECT_EQ(firstEnd.Notices(), 0);
    }
    taker.reset();

    EXPECT_TRUE(WaitUntil([&] { return !playing->IsDeviceLost(); }, 10s)) << "the device never came back";
    EXPECT_TRUE(firstEnd.WaitForNotices(1, 15s)) << "no end notice after the device came back";
    playing.reset();
    ASSERT_TRUE(WaitUntil([] { return Devices() == 0; }, 10s));

    // The first stream in order across the break, with silence in between.
    const RecordingCheck r = RecordingCheck::WithBreaks(device.BytesAfterClose(), first.HandedOut(), kFormat);
    const BreakSummary s = r.Summary();
    EXPECT_TRUE(r.Faultless()) << r.Describe();
    EXPECT_TRUE(r.EndHeard()) << r.Describe();
    EXPECT_EQ(s.lostBefore, 0u) << r.Describe();
    EXPECT_EQ(s.repeated, 0u) << r.Describe();
    EXPECT_LE(s.worstLoss, kTakenAtBreak) << r.Describe();
}

const Taking kTakings[] = {
    {"TakerIsReleased", kFormat, true, false},
    // Too low a rate for SDL's device: refused, but the device is closed first.
    {"TakerIsRefused", S32(2, 3000), false, false},
    // The device's close waits for the hang, on the worker.
    {"DeviceHangsTakerIsReleased", kFormat, true, true},
};

INSTANTIATE_TEST_SUITE_P(Takings, DeviceTaken, ::testing::ValuesIn(kTakings),
                         [](const ::testing::TestParamInfo<Taking>& info) { return info.param.name; });

}  // namespace
