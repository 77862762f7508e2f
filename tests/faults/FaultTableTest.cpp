// What the renderer does when the host's objects, SDL or the blob factory
// misbehave: one table, one row per fault, each with the outcome a host can
// rely on. Whatever the row, nothing hangs (a watchdog aborts with the row's
// name and the call in progress) and nothing crashes.
//
// Outcomes:
//   OpenFails  - Open returns false; Play still returns true and starts
//                nothing; the device plays silence only.
//   OpenThrows - the source's error passes through Open to the host.
//   Silence    - the feeder ends by itself: the buffer stops (IsPlaying
//                false), the recording holds only pieces of the handed-out
//                bytes in order, none twice; a later Play plays on.
//   PlaysOn    - the end notice comes and the recording holds every byte
//                handed out with data, once and in order (silence between).
//
// The disk driver runs about four times faster than real time here: fast,
// yet slow enough that the feeder always sees each half crossing, so that
// each row is about its own fault (the stress tests play flat out).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "runtime/BlobFFFaults.h"
#include "runtime/SDLManager.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/ScriptedSource.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;
using namespace std::chrono_literals;
using Kind = ScriptedSource::Kind;
using Step = ScriptedSource::Step;

enum class Outcome { OpenFails, OpenThrows, Silence, PlaysOn };

// What the end listener does inside OnPlaybackEnd.
enum class Listen { Count, Pause, Play, Seek, Open, SetVolume, GetPosition, IsPlaying, ReleaseLast };

const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::OpenFails: return "Open false";
        case Outcome::OpenThrows: return "Open throws";
        case Outcome::Silence: return "silence";
        case Outcome::PlaysOn: return "plays on";
    }
    return "?";
}

// Blob factory faults: plain functions, as the hook takes no state.
bool FailEveryBlob(uint64_t) { return true; }
// One second of 16-bit stereo at 44 100 Hz is 176 400 bytes: only the carry-over
// storage that Open makes is had, never a larger one for a longer frame.
bool FailBlobsOverOneSecond(uint64_t size) { return size > 176400; }

struct Row {
    Row(const char* n, Outcome o, std::vector<Step> s) : name(n), outcome(o), script(std::move(s)) {}
    Row& In(StreamFormat f) {
        format = f;
        return *this;
    }
    Row& Listener(Listen l) {
        listener = l;
        return *this;
    }
    Row& Driver(const char* d) {
        driver = d;
        return *this;
    }
    Row& UnwritableRecording() {
        unwritableRecording = true;
        return *this;
    }
    Row& Blobs(Proc::BlobCreateFailHook hook) {
        blobHook = hook;
        return *this;
    }
    // Open reports false, yet keeps the stream it made: a Play plays it.
    Row& StreamStays() {
        streamStays = true;
        return *this;
    }

    const char* name;
    Outcome outcome;
    std::vector<Step> script;
    StreamFormat format = S16(2, 44100);
    Listen listener = Listen::Count;
    const char* driver = "disk";                 // SDL_AUDIODRIVER
    bool unwritableRecording = false;            // the disk driver cannot open its file
    Proc::BlobCreateFailHook blobHook = nullptr;
    bool streamStays = false;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

Step Make(Kind kind, uint32_t value, uint32_t repeat = 1) { return MakeStep(kind, value, repeat); }
Step FirstFrameIn(StreamFormat format) {
    Step s = Frames(1024);
    s.format = format;
    return s;
}
Step BlockFor(uint32_t ms, uint32_t framesAfter = 1024) {
    Step s = Make(Kind::Block, ms);
    s.frames = framesAfter;
    return s;
}

// The stream around each fault: enough frames before it that the fault comes
// in a refill (not in Open), and some after it, which must play or not.
std::vector<Step> Around(std::vector<Step> fault, uint32_t framesBefore = 30) {
    std::vector<Step> script{Frames(1024, framesBefore)};
    script.insert(script.end(), fault.begin(), fault.end());
    script.push_back(Frames(1024, 30));
    return script;
}

const std::vector<Row> kRows = {
    // The host's source.
    // Thrown at the second refill, once the first half has played.
    Row("SourceThrowsKestroException", Outcome::Silence, Around({Make(Kind::ThrowKestro, 0)}, 60)),
    Row("SourceThrowsOtherError", Outcome::Silence, Around({Make(Kind::ThrowStd, 0)}, 60)),
    Row("SourceThrowsAtOpen", Outcome::OpenThrows, {Make(Kind::ThrowKestro, 0), Frames(1024, 10)}),
    Row("SourceEmptyAtOpen", Outcome::OpenFails, {Empty(), Frames(1024, 10)}),
    Row("SourceEmptyForAWhile", Outcome::PlaysOn, Around({Empty(60)})),
    Row("SourceBlocksLongerThanAHalf", Outcome::PlaysOn, Around({BlockFor(900)})),
    Row("FramesWithoutData", Outcome::PlaysOn, Around({Make(Kind::FrameWithoutData, 1024, 8)})),
    Row("FramesOfZeroSamples", Outcome::PlaysOn, Around({Frames(0, 50)})),
    Row("OnlyFramesOfZeroSamples", Outcome::PlaysOn, {Frames(0, 20000)}),
    Row("HugeSampleCount", Outcome::PlaysOn,
        Around({Make(Kind::HugeCount, 0x7FFFFFFFu), Make(Kind::HugeCount, 0xFFFFFFFFu)})),
    Row("ChangingFrameSizes", Outcome::PlaysOn,
        Around({Frames(1), Frames(7), Frames(3000), Frames(88200), Frames(13), Frames(22050, 3), Frames(2)})),
    Row("FrameInAnotherFormat", Outcome::PlaysOn, [] {
        Step other = Frames(777);
        other.format = S16(1, 44100);
        return Around({other, Frames(500), other});
    }()),
    // The host's end listener, calling back from inside the notice.
    Row("ListenerPauses", Outcome::PlaysOn, {Frames(1024, 40)}).Listener(Listen::Pause),
    Row("ListenerPlays", Outcome::PlaysOn, {Frames(1024, 40)}).Listener(Listen::Play),
    Row("ListenerSeeks", Outcome::PlaysOn, {Frames(1024, 40)}).Listener(Listen::Seek),
    Row("ListenerOpensAnotherStream", Outcome::PlaysOn, {Frames(1024, 40)}).Listener(Listen::Open),
    Row("ListenerSetsVolume", Outcome::PlaysOn, {Frames(1024, 40)}).Listener(Listen::SetVolume),
    Row("ListenerReadsPosition", Outcome::PlaysOn, {Frames(1024, 40)}).Listener(Listen::GetPosition),
    Row("ListenerAsksIsPlaying", Outcome::PlaysOn, {Frames(1024, 40)}).Listener(Listen::IsPlaying),
    Row("ListenerReleasesLastReference", Outcome::PlaysOn, {Frames(1024, 40)}).Listener(Listen::ReleaseLast),
    // SDL refusing.
    Row("NoSuchAudioDriver", Outcome::OpenFails, {Frames(1024, 10)}).Driver("nonexistent"),
    Row("DiskDriverCannotWrite", Outcome::OpenFails, {Frames(1024, 10)}).UnwritableRecording(),
    Row("UnknownSampleType", Outcome::OpenFails, {FirstFrameIn({7, 32, 2, 44100})}),
    Row("BitsNotMatchingSampleType", Outcome::OpenFails, {FirstFrameIn({kSampleTypeS16, 8, 2, 44100})}),
    Row("ZeroChannels", Outcome::OpenFails, {FirstFrameIn({kSampleTypeS16, 16, 0, 44100})}),
    Row("MoreChannelsThanSDLPlays", Outcome::OpenFails, {FirstFrameIn({kSampleTypeS16, 16, 9, 44100})}),
    Row("ZeroSampleRate", Outcome::OpenFails, {FirstFrameIn({kSampleTypeS16, 16, 2, 0})}),
    Row("RingTooLargeFor32Bits", Outcome::OpenFails, {FirstFrameIn({kSampleTypeF32, 32, 8, 400000000})}),
    // The blob factory.
    // Without carry-over storage Open says false but keeps its sound buffer
    // and first frame; a host that plays anyway hears the stream whole
    // (frames crossing a half are finished from the frame itself).
    Row("NoCarryOverStorageAtOpen", Outcome::OpenFails, Around({Frames(30000), Frames(70000)}))
        .Blobs(&FailEveryBlob)
        .StreamStays(),
    Row("NoLargerCarryOverStorage", Outcome::PlaysOn, Around({Frames(60000), Frames(100), Frames(200000)}))
        .Blobs(&FailBlobsOverOneSecond),
};

// The environment of one row, put back afterwards.
class RowEnvironment {
public:
    explicit RowEnvironment(const Row& row, const std::string& recording) {
        const StreamFormat& f = row.format;
        // About four times real time: a 1024-frame device buffer every quarter of its playing time.
        const int delayMs = std::max(1, static_cast<int>(1024 * 1000 / std::max<uint32_t>(f.sampleRate, 1) / 4));
        UseDiskDriver(row.unwritableRecording ? "/nonexistent-kestro-dir/recording.raw" : recording, delayMs);
        SetEnv("SDL_AUDIODRIVER", row.driver);
        Proc::SetBlobCreateFailHook(row.blobHook);
    }
    ~RowEnvironment() {
        Proc::SetBlobCreateFailHook(nullptr);
        SetEnv("SDL_AUDIODRIVER", "disk");
    }
};

class FaultTable : public ::testing::TestWithParam<Row> {};

TEST_P(FaultTable, OutcomeAsStatedNeverAHang) {
    const Row& row = GetParam();
    SCOPED_TRACE(std::string(row.name) + ": expected " + OutcomeName(row.outcome));
    Watchdog dog(row.name, Watchdog::LimitFromEnv(20s));
    Watchdog::Slot& host = dog.Register("host");
    Watchdog::Slot& feeder = dog.Register("listener");
    const std::string path = TempPath(std::string("fault-") + row.name + ".raw");
    std::remove(path.c_str());

    ScriptedSource source(row.format, row.script);
    ScriptedSource secondSource(row.format, {Frames(1000, 20)});
    RecordingListener listener;
    {
        RowEnvironment environment(row, path);
        boost::intrusive_ptr<IAudioOutputDevice> device;
        {
            Watchdog::Call c(host, "CreateAudioOutputDevice");
            device = CreateAudioOutputDevice();
        }
        boost::intrusive_ptr<IAudioRenderer> renderer = device->GetRenderer();
        boost::intrusive_ptr<IAudioRendererControl> control = device->GetRendererControl();
        device.reset();

        bool opened = false, threw = false;
        {
            Watchdog::Call c(host, "Open");
            try {
                opened = renderer->Open(&source, &listener);
            } catch (const std::exception&) {
                threw = true;
            }
        }
        if (row.outcome == Outcome::OpenFails || row.outcome == Outcome::OpenThrows) {
            EXPECT_EQ(threw, row.outcome == Outcome::OpenThrows);
            EXPECT_FALSE(opened);
            Watchdog::Call c(host, "Play after a failed Open");
            EXPECT_TRUE(renderer->Play());
            EXPECT_GE(renderer->GetPosition(), 0);
            if (row.streamStays) {
                EXPECT_TRUE(renderer->IsPlaying());
                EXPECT_TRUE(listener.WaitForNotices(1, 15s)) << "no end notice";
            } else {
                EXPECT_FALSE(renderer->IsPlaying());
                EXPECT_FALSE(listener.WaitForNotices(1, 200ms)) << "an end notice without a stream";
            }
            renderer.reset();
            control.reset();
        } else {
            ASSERT_TRUE(opened);
            ASSERT_FALSE(threw);

            // Results of the listener's calls, read after the notice.
            struct Seen {
                std::atomic<bool> reopened{false};
                std::atomic<bool> playing{false};
                std::atomic<int64_t> position{-1};
            };
            auto seen = std::make_shared<Seen>();
            // The last reference, handed to the listener for ReleaseLast.
            auto last = std::make_shared<boost::intrusive_ptr<IAudioRenderer>>();
            IAudioRenderer* const r = renderer.get();
            IAudioRendererControl* const ctl = control.get();
            const Listen what = row.listener;
            // Shared with the action: a notice under way may outlive the
            // host's last Release, and this scope.
            auto acted = std::make_shared<std::atomic<bool>>(false);
            listener.SetAction([&feeder, &secondSource, &listener, r, ctl, seen, last, what, acted] {
                if (acted->exchange(true)) return;  // once: later notices only count
                Watchdog::Call c(feeder, "OnPlaybackEnd");
                switch (what) {
                    case Listen::Count: break;
                    case Listen::Pause: r->Pause(); break;
                    case Listen::Play: r->Play(); break;
                    case Listen::Seek: r->Seek(250000); break;
                    case Listen::Open: seen->reopened = r->Open(&secondSource, &listener); break;
                    case Listen::SetVolume: ctl->SetVolume(37); break;
                    case Listen::GetPosition: seen->position = r->GetPosition(); break;
                    case Listen::IsPlaying: seen->playing = r->IsPlaying(); break;
                    case Listen::ReleaseLast: last->reset(); break;  // destroys the renderer here
                }
            });
            {
                Watchdog::Call c(host, "Play");
                EXPECT_TRUE(renderer->Play());
            }
            if (what == Listen::ReleaseLast) {
                // From here on only the listener holds the renderer.
                *last = std::move(renderer);
                control.reset();
            }

            if (row.outcome == Outcome::Silence) {
                EXPECT_TRUE(WaitUntil([&] { return source.Throws() > 0; }, 10s)) << "the fault never came";
                EXPECT_TRUE(WaitUntil([&] { return !renderer->IsPlaying(); }, 10s))
                    << "still playing after the feeder ended";
                EXPECT_FALSE(listener.WaitForNotices(1, 100ms)) << "an end notice after the feeder ended";
                // A later Play starts a new feeder on the rest of the stream.
                {
                    Watchdog::Call c(host, "Play after the fault");
                    EXPECT_TRUE(renderer->Play());
                }
                EXPECT_TRUE(listener.WaitForNotices(1, 15s)) << "no end notice after Play";
            } else if (row.listener == Listen::ReleaseLast) {
                EXPECT_TRUE(listener.WaitForNotices(1, 15s)) << "no end notice";
            } else {
                if (row.script.size() > 1 && row.script[1].kind == Kind::Block) {
                    // Readers on host threads are not held up by a slow source.
                    ASSERT_TRUE(source.WaitForBlock(10s));
                    Watchdog::Call c(host, "readers during a blocked refill");
                    EXPECT_GE(renderer->GetPosition(), 0);
                    EXPECT_TRUE(renderer->IsPlaying());
                    EXPECT_EQ(control->GetVolume(), 100);
                    control->SetVolume(100);
                    EXPECT_TRUE(source.Blocking()) << "a reader waited for the blocked source";
                }
                EXPECT_TRUE(listener.WaitForNotices(1, 15s)) << "no end notice";
            }

            if (row.outcome == Outcome::PlaysOn && row.listener != Listen::ReleaseLast) {
                Watchdog::Call c(host, "after the notice");
                ASSERT_TRUE(WaitUntil([&] { return acted->load(); }, 5s));
                // Let the listener's call complete (it counts the notice after it).
                EXPECT_TRUE(listener.WaitForNotices(1, 5s));
                switch (what) {
                    case Listen::Pause:
                        EXPECT_FALSE(renderer->IsPlaying());
                        EXPECT_TRUE(renderer->Play());
                        EXPECT_TRUE(renderer->IsPlaying());
                        break;
                    case Listen::Play:
                    case Listen::Count:
                        // The notice comes again at later crossings while the buffer plays.
                        EXPECT_TRUE(renderer->IsPlaying());
                        EXPECT_TRUE(listener.WaitForNotices(2, 10s)) << "the end notice came only once";
                        break;
                    case Listen::Seek:
                        EXPECT_GE(renderer->GetPosition(), 250000);
                        EXPECT_TRUE(listener.WaitForNotices(2, 10s)) << "no notice after the Seek";
                        break;
                    case Listen::Open:
                        EXPECT_TRUE(seen->reopened.load());
                        EXPECT_FALSE(renderer->IsPlaying()) << "a new stream waits for Play";
                        break;
                    case Listen::SetVolume: EXPECT_EQ(control->GetVolume(), 37); break;
                    case Listen::GetPosition: EXPECT_GE(seen->position.load(), 0); break;
                    case Listen::IsPlaying: EXPECT_TRUE(seen->playing.load()); break;
                    case Listen::ReleaseLast: break;
                }
            }
            if (what == Listen::Open && seen->reopened) {
                // The second stream (a new SDL device: the recording starts again) plays whole.
                const int before = listener.Notices();
                {
                    Watchdog::Call c(host, "Play the second stream");
                    EXPECT_TRUE(renderer->Play());
                }
                EXPECT_TRUE(listener.WaitForNotices(before + 1, 15s)) << "no end notice for the second stream";
            }
            Watchdog::Call c(host, "Release");
            listener.SetAction(nullptr);
            renderer.reset();
            control.reset();
        }
    }
    {
        Watchdog::Call c(host, "renderer gone");
        EXPECT_TRUE(WaitUntil([] { return SDLManager::Get().GetAudioDeviceCount() == 0; }, 10s))
            << "the renderer outlived its last reference";
        EXPECT_TRUE(WaitUntil([] { return FakeAudioFrame::Alive().load() == 0; }, 10s))
            << FakeAudioFrame::Alive().load() << " frames never released";
    }

    const std::vector<uint8_t> recording = ReadFile(path);
    // A failing row keeps its recording for a look.
    struct RemoveUnlessFailed {
        const std::string& path;
        ~RemoveUnlessFailed() {
            if (::testing::Test::HasFailure()) std::printf("recording kept: %s\n", path.c_str());
            else std::remove(path.c_str());
        }
    } removeUnlessFailed{path};
    const ScriptedSource& played = row.listener == Listen::Open ? secondSource : source;
    switch (row.outcome) {
        case Outcome::OpenFails:
        case Outcome::OpenThrows:
            if (row.streamStays) {
                const PlaybackMatch m = MatchWithSilenceGaps(recording, played.HandedOut(), row.format);
                EXPECT_TRUE(m.ok) << m.why;
                break;
            }
            EXPECT_TRUE(AllBytes(recording, 0, recording.size(), row.format.SilenceByte())) << "sound without a stream";
            break;
        case Outcome::Silence: {
            // The ring's unplayed rest is dropped when Play starts again.
            const PlaybackMatch m = MatchOrderedPieces(recording, played.HandedOut(), row.format);
            EXPECT_TRUE(m.ok) << m.why;
            EXPECT_GT(m.played, 0u) << "nothing played";
            break;
        }
        case Outcome::PlaysOn: {
            const PlaybackMatch m = MatchWithSilenceGaps(recording, played.HandedOut(), row.format);
            EXPECT_TRUE(m.ok) << m.why << " (" << m.played << " bytes matched, " << recording.size() << " recorded)";
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HostAndSdlFaults, FaultTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
