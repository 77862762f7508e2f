// A host of the plugin, in this process, on SDL's PulseAudio driver, while
// the private daemon of the e2e stage hangs (SIGSTOP) under it: every host
// call must return within 50 ms however long the server hangs, and playback
// must go on when the server does (SIGCONT), nothing lost or heard twice.
// The stream is a pattern unique at every offset, recorded from the null
// sink's monitor. Without PULSE_SERVER the tests report SKIPPED.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/RefCountImpl.h"
#include "runtime/SDLManager.h"
#include "tests/e2e/E2eTest.h"
#include "tests/e2e/ParecRecorder.h"
#include "tests/e2e/PulseServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeAudioFrame.h"
#include "tests/support/FileContents.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/StreamFormat.h"
#include "tests/support/TempDir.h"
#include "tests/support/UniquePattern.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 44100;
const StreamFormat kFormat = S16(2, kRate);  // the unique pattern's, and the sink's own
constexpr size_t kFrame = 4;
constexpr size_t kBytesPerSecond = kRate * kFrame;
constexpr auto kCallBound = 50ms;

double ToMs(size_t bytes) { return static_cast<double>(bytes) * 1000.0 / kBytesPerSecond; }

// Hands out given bytes of 16-bit stereo in frames of 1024 sample frames.
class BytesSource : public Player::IAudioFrameSource {
public:
    explicit BytesSource(std::vector<uint8_t> b) : bytes(std::move(b)) {}
    boost::intrusive_ptr<Player::IAudioFrame> GetNextFrame() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (at >= bytes.size()) return nullptr;
        const size_t n = std::min<size_t>(1024 * kFrame, bytes.size() - at);
        std::vector<uint8_t> part(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return FakeAudioFrame::Make(S16(2, kRate), static_cast<uint32_t>(n / kFrame), std::move(part));
    }
    KESTRO_IMPLEMENT_REFCOUNT

private:
    std::mutex mutex;
    const std::vector<uint8_t> bytes;
    size_t at = 0;  // guarded by mutex
    RefCountImpl refCount;
};

// One stream: `seconds` of the unique pattern of `seed`, its source and the
// listener of its end.
struct Stream {
    Stream(uint64_t seed, uint32_t seconds)
        : pcm(MakeUniquePattern(seed, kRate * seconds)),
          source(new BytesSource(pcm)),
          end(new RecordingListener) {}
    const std::vector<uint8_t> pcm;
    const boost::intrusive_ptr<BytesSource> source;
    const boost::intrusive_ptr<RecordingListener> end;
};

// The worst time of each host call, by name.
class CallTimes {
public:
    template <typename Call>
    auto Time(const char* name, Call call) {
        const auto start = Clock::now();
        struct Record {
            CallTimes& times;
            const char* name;
            Clock::time_point start;
            ~Record() {
                const auto took = Clock::now() - start;
                auto& worst = times.worst[name];
                worst = std::max(worst, took);
            }
        } record{*this, name, start};
        return call();
    }
    Clock::duration Worst() const {
        Clock::duration w{};
        for (const auto& [name, took] : worst) w = std::max(w, took);
        return w;
    }
    std::string Report() const {
        std::string out;
        for (const auto& [name, took] : worst) {
            char line[96];
            std::snprintf(line, sizeof line, " %s %.2f ms", name.c_str(),
                          std::chrono::duration<double, std::milli>(took).count());
            out += line;
        }
        return out;
    }

private:
    std::map<std::string, Clock::duration> worst;
};

// The recording from the stream's first bytes on, read as the stream whole.
RecordingCheck Tail(const std::vector<uint8_t>& rec, const std::vector<uint8_t>& stream) {
    const std::vector<uint8_t> head(stream.begin(), stream.begin() + 256);
    const auto at = std::search(rec.begin(), rec.end(), head.begin(), head.end());
    return RecordingCheck::Whole(std::vector<uint8_t>(at, rec.end()), stream, kFormat);
}

// Ends a hang at `at` on a thread of its own, whatever the test's thread is
// doing: a host call that waits for the hung server then returns late,
// failing its bound, instead of waiting for ever.
class HangEnd {
public:
    HangEnd(PulseServer& server, Clock::time_point at)
        : thread([&server, at, this] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!changed.wait_until(lock, at, [&] { return ended; })) server.Continue();
          }) {}
    ~HangEnd() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
        }
        changed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;  // guarded by mutex
    std::thread thread;
};

class ServerHang : public E2eTest {
protected:
    void SetUp() override {
        if (!ServerToBreakGiven()) GTEST_SKIP() << kNoServerToBreak;
        ASSERT_NO_FATAL_FAILURE(ExpectServerRunning());
        ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    }

    void StartRecording(ParecRecorder& recorder) {
        ASSERT_EQ(recorder.Start(dir.File("recording.raw"), dir.File("parec.log")), "");
    }
    // Opens `stream` on `renderer` and plays it until `recorder` holds
    // `bytes` of its sound.
    void PlayUntilHeard(Player::IAudioRenderer& renderer, const Stream& stream, ParecRecorder& recorder,
                        size_t bytes) {
        ASSERT_TRUE(renderer.Open(stream.source.get(), stream.end.get()));
        ASSERT_TRUE(renderer.Play());
        ASSERT_TRUE(WaitForSound(recorder, bytes));
    }
    // Waits until the recording holds `bytes` of sound.
    bool WaitForSound(ParecRecorder& recorder, size_t bytes) {
        return WaitUntil(
            [&] {
                const std::vector<uint8_t> rec = recorder.Bytes();
                return static_cast<size_t>(std::count_if(rec.begin(), rec.end(),
                                                         [](uint8_t b) { return b != 0; })) >= bytes * 9 / 10;
            },
            15s);
    }
};

// Two seconds of hang a second into the sound, with the host calling in all
// the while; then the rest of the stream plays.
TEST_F(ServerHang, HostCallsReturnAtOnceWhileTheServerHangsAndPlaybackGoesOnAfter) {
    const Stream stream(0x6b657374726f0103ull, 4);
    ParecRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(StartRecording(recorder));

    CallTimes times;
    {
        boost::intrusive_ptr<Player::IAudioOutputDevice> device = Player::CreateAudioOutputDevice();
        boost::intrusive_ptr<Player::IAudioRenderer> renderer = device->GetRenderer();
        boost::intrusive_ptr<Player::IAudioRendererControl> control = device->GetRendererControl();
        ASSERT_NO_FATAL_FAILURE(PlayUntilHeard(*renderer, stream, recorder, kBytesPerSecond));

        ASSERT_TRUE(server_.Stop());
        const auto hangEnds = Clock::now() + 2s;
        HangEnd guard(server_, hangEnds + 1s);
        while (Clock::now() < hangEnds) {
            times.Time("GetPosition", [&] { return renderer->GetPosition(); });
            times.Time("IsPlaying", [&] { return renderer->IsPlaying(); });
            times.Time("SetVolume", [&] { control->SetVolume(100); });
            times.Time("GetVolume", [&] { return control->GetVolume(); });
            times.Time("Pause", [&] { renderer->Pause(); });
            times.Time("Play", [&] { return renderer->Play(); });
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(server_.Continue());

        EXPECT_TRUE(stream.end->WaitForNotices(1, 20s))
            << "no end notice; the clock stands at " << renderer->GetPosition() << " us";
        // The server still holds the last few milliseconds when the clock
        // reaches the end: released only once they are heard.
        EXPECT_TRUE(WaitUntil(
            [&] { return RecordingCheck::WithBreaks(recorder.Bytes(), stream.pcm, kFormat).EndHeard(); },
            10s));
    }
    EXPECT_TRUE(recorder.FinishAfter(kBytesPerSecond / 4));

    std::printf("worst host call while the server hung:%s\n", times.Report().c_str());
    EXPECT_LE(times.Worst(), kCallBound) << times.Report();
    const RecordingCheck check = RecordingCheck::WithBreaks(recorder.Bytes(), stream.pcm, kFormat);
    const BreakSummary r = check.Summary();
    const std::string what = check.Describe();
    std::printf("after the hang: lost %.1f ms, repeated %.1f ms\n", ToMs(r.lostBetween), ToMs(r.repeated));
    EXPECT_TRUE(check.Clean()) << what;
    EXPECT_EQ(r.repeated, 0u) << what;
}

// Half a second into a hang (once the hung device is told from a late
// callback), the host seeks, opens the next stream and plays it: each call
// returns at once; the old device's close and the new one's open wait for
// the server off the host's threads, and once it goes on, the new stream
// plays whole from its first byte.
TEST_F(ServerHang, SeekAndOpenDuringAHangReturnAtOnceAndTheNextStreamPlaysAfter) {
    const Stream first(0x6b657374726f0104ull, 4);
    const Stream next(0x6b657374726f0105ull, 2);
    ParecRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(StartRecording(recorder));

    CallTimes times;
    {
        boost::intrusive_ptr<Player::IAudioOutputDevice> device = Player::CreateAudioOutputDevice();
        boost::intrusive_ptr<Player::IAudioRenderer> renderer = device->GetRenderer();
        ASSERT_NO_FATAL_FAILURE(PlayUntilHeard(*renderer, first, recorder, kBytesPerSecond / 2));

        ASSERT_TRUE(server_.Stop());
        const auto hangStarted = Clock::now();
        HangEnd guard(server_, hangStarted + 3s);
        std::this_thread::sleep_until(hangStarted + 500ms);  // the scenario: the host acts mid-hang
        times.Time("Seek", [&] { renderer->Seek(0); });
        bool opened = false;
        times.Time("Open", [&] { opened = renderer->Open(next.source.get(), next.end.get()); });
        EXPECT_TRUE(opened) << "Open refused the next stream while the server hung";
        times.Time("Play", [&] { return renderer->Play(); });
        times.Time("IsDeviceLost", [&] { return renderer->IsDeviceLost(); });
        std::this_thread::sleep_until(hangStarted + 2s);
        ASSERT_TRUE(server_.Continue());

        EXPECT_TRUE(next.end->WaitForNotices(1, 20s))
            << "no end notice for the next stream; the clock stands at " << renderer->GetPosition() << " us";
        EXPECT_TRUE(WaitUntil([&] { return Tail(recorder.Bytes(), next.pcm).EndHeard(); }, 10s));
    }
    EXPECT_TRUE(recorder.FinishAfter(kBytesPerSecond / 4));

    std::printf("worst host call in the hang:%s\n", times.Report().c_str());
    EXPECT_LE(times.Worst(), kCallBound) << times.Report();
    const RecordingCheck check = Tail(recorder.Bytes(), next.pcm);
    EXPECT_TRUE(check.Clean()) << check.Describe();
}

// Half a second into a hang the host drops its last reference: it returns at
// once; the device closes once the server goes on, and only then does the
// SDL session count the device gone.
TEST_F(ServerHang, ReleaseDuringAHangReturnsAtOnceAndTheDeviceClosesAfter) {
    const Stream stream(0x6b657374726f0106ull, 4);
    ParecRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(StartRecording(recorder));
    const int devicesBefore = Player::SDLManager::Get().GetAudioDeviceCount();

    boost::intrusive_ptr<Player::IAudioOutputDevice> device = Player::CreateAudioOutputDevice();
    boost::intrusive_ptr<Player::IAudioRenderer> renderer = device->GetRenderer();
    ASSERT_NO_FATAL_FAILURE(PlayUntilHeard(*renderer, stream, recorder, kBytesPerSecond / 2));

    ASSERT_TRUE(server_.Stop());
    const auto hangStarted = Clock::now();
    HangEnd guard(server_, hangStarted + 3s);
    std::this_thread::sleep_until(hangStarted + 500ms);
    CallTimes times;
    times.Time("release", [&] {
        renderer.reset();
        device.reset();
    });
    std::this_thread::sleep_until(hangStarted + 1s);
    const bool countedWhileHung = Player::SDLManager::Get().GetAudioDeviceCount() > devicesBefore;
    ASSERT_TRUE(server_.Continue());
    EXPECT_TRUE(
        WaitUntil([&] { return Player::SDLManager::Get().GetAudioDeviceCount() <= devicesBefore; }, 10s))
        << "the device was never counted gone after the server went on";
    recorder.Stop();

    std::printf("release in the hang:%s\n", times.Report().c_str());
    EXPECT_LE(times.Worst(), kCallBound) << times.Report();
    EXPECT_TRUE(countedWhileHung) << "the session let the device go before its close was done";
}

// Two renderers through a 6 s hang. The first plays when the server stops;
// half a second in, a second renderer opens (taking the device, whose close
// waits for the server on the device's worker) and plays, while a host
// thread calls the first all the while and this thread calls the second.
// Every call returns within 50 ms; from the second's Open on the first says
// its device is lost. Once the server goes on, the second plays its stream
// whole; once it is released, the first goes on to its end.
TEST_F(ServerHang, ASecondRendererOpenedDuringAHangHoldsUpNoHostCall) {
    const Stream first(0x6b657374726f0107ull, 4);
    const Stream second(0x6b657374726f0108ull, 2);
    ParecRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(StartRecording(recorder));

    CallTimes firstTimes;
    CallTimes secondTimes;
    boost::intrusive_ptr<Player::IAudioRenderer> playing = Player::CreateAudioOutputDevice()->GetRenderer();
    ASSERT_NO_FATAL_FAILURE(PlayUntilHeard(*playing, first, recorder, kBytesPerSecond));

    ASSERT_TRUE(server_.Stop());
    const auto hangStarted = Clock::now();
    const auto hangEnds = hangStarted + 6s;
    bool lostAfterOpen = false;
    {
        HangEnd guard(server_, hangEnds + 2s);
        std::thread host([&] {
            while (Clock::now() < hangEnds) {
                const int64_t at =
                    firstTimes.Time("first GetPosition", [&] { return playing->GetPosition(); });
                firstTimes.Time("first IsPlaying", [&] { return playing->IsPlaying(); });
                firstTimes.Time("first IsDeviceLost", [&] { return playing->IsDeviceLost(); });
                firstTimes.Time("first Pause", [&] { playing->Pause(); });
                firstTimes.Time("first Seek", [&] { playing->Seek(at); });
                firstTimes.Time("first Play", [&] { return playing->Play(); });
                std::this_thread::sleep_for(5ms);
            }
        });
        std::this_thread::sleep_until(hangStarted + 500ms);  // the scenario: the host acts mid-hang
        boost::intrusive_ptr<Player::IAudioOutputDevice> device =
            secondTimes.Time("CreateAudioOutputDevice", [] { return Player::CreateAudioOutputDevice(); });
        boost::intrusive_ptr<Player::IAudioRenderer> taker = device->GetRenderer();
        boost::intrusive_ptr<Player::IAudioRendererControl> control = device->GetRendererControl();
        device.reset();
        bool opened = false;
        secondTimes.Time("second Open", [&] { opened = taker->Open(second.source.get(), second.end.get()); });
        EXPECT_TRUE(opened) << "Open refused the second stream while the server hung";
        lostAfterOpen = playing->IsDeviceLost();
        secondTimes.Time("second Play", [&] { return taker->Play(); });
        while (Clock::now() < hangEnds) {
            secondTimes.Time("second GetPosition", [&] { return taker->GetPosition(); });
            secondTimes.Time("second IsDeviceLost", [&] { return taker->IsDeviceLost(); });
            secondTimes.Time("second SetVolume", [&] { control->SetVolume(100); });
            std::this_thread::sleep_for(5ms);
        }
        host.join();
        ASSERT_TRUE(server_.Continue());

        EXPECT_TRUE(second.end->WaitForNotices(1, 20s))
            << "no end notice for the second stream; its clock stands at " << taker->GetPosition() << " us";
        EXPECT_TRUE(WaitUntil([&] { return Tail(recorder.Bytes(), second.pcm).EndHeard(); }, 10s));
        const RecordingCheck check = Tail(recorder.Bytes(), second.pcm);
        EXPECT_TRUE(check.Clean()) << check.Describe();
        taker.reset();
        control.reset();
    }
    EXPECT_TRUE(lostAfterOpen) << "the first renderer's device was taken, and it said nothing";
    EXPECT_TRUE(WaitUntil([&] { return !playing->IsDeviceLost(); }, 10s))
        << "the first renderer never had its device back";
    EXPECT_TRUE(first.end->WaitForNotices(1, 20s))
        << "no end notice for the first stream; its clock stands at " << playing->GetPosition() << " us";
    playing.reset();
    EXPECT_TRUE(recorder.FinishAfter(kBytesPerSecond / 4));

    std::printf("worst host call of two renderers in a 6 s hang:%s%s\n", firstTimes.Report().c_str(),
                secondTimes.Report().c_str());
    EXPECT_LE(firstTimes.Worst(), kCallBound) << firstTimes.Report();
    EXPECT_LE(secondTimes.Worst(), kCallBound) << secondTimes.Report();
}

// The server dies; a new one takes its socket and hangs at once, so the
// renderer's reopen waits for it on the device's worker; the host releases
// the renderer meanwhile. The release returns at once, the session counts
// the device until the reopen is over, and when the server goes on nothing
// crashes: the reopened device of a renderer that is gone closes again.
TEST_F(ServerHang, ReleaseWhileTheReopenWaitsForAHungNewServer) {
    const Stream stream(0x6b657374726f0109ull, 4);
    const int devicesBefore = Player::SDLManager::Get().GetAudioDeviceCount();
    boost::intrusive_ptr<Player::IAudioRenderer> renderer = Player::CreateAudioOutputDevice()->GetRenderer();
    ASSERT_TRUE(renderer->Open(stream.source.get(), stream.end.get()));
    ASSERT_TRUE(renderer->Play());
    ASSERT_TRUE(WaitUntil([&] { return renderer->GetPosition() > 500000; }, 10s));

    ASSERT_TRUE(server_.Kill());
    ASSERT_TRUE(WaitUntil([&] { return renderer->IsDeviceLost(); }, 10s)) << "the loss was never seen";
    // The new server answers nothing from the moment clients can reach it.
    ASSERT_EQ(server_.StartAgain("hung"), "");
    ASSERT_TRUE(server_.Stop());
    ASSERT_TRUE(server_.Publish("hung"));
    const auto published = Clock::now();
    HangEnd guard(server_, published + 5s);
    // The scenario: the renderer asks for its device every half second, and
    // its next ask waits for the hung server.
    std::this_thread::sleep_until(published + 1500ms);
    CallTimes times;
    times.Time("release", [&] { renderer.reset(); });
    const bool countedWhileHung = Player::SDLManager::Get().GetAudioDeviceCount() > devicesBefore;
    ASSERT_TRUE(server_.Continue());
    EXPECT_TRUE(
        WaitUntil([&] { return Player::SDLManager::Get().GetAudioDeviceCount() <= devicesBefore; }, 10s))
        << "the device was never counted gone after the server went on";

    std::printf("release while the reopen waits:%s\n", times.Report().c_str());
    EXPECT_LE(times.Worst(), kCallBound) << times.Report();
    EXPECT_TRUE(countedWhileHung) << "the session let SDL go while the renderer's reopen was under way";
}

}  // namespace
}  // namespace Kestro::Testing
