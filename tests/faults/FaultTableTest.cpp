// What the renderer does when the host's objects, SDL or the blob factory
// misbehave: one table, one row per fault, each with the outcome a host can
// rely on. Whatever the row, nothing hangs (a watchdog aborts with the row's
// name and the call in progress) and nothing crashes.
//
// Outcomes, each proved by a checker of its own:
//   OpenFails         - Open returns false; Play still returns true and starts
//                       nothing (the position stays 0); the device plays
//                       silence only.
//   OpenThrows        - the source's error passes through Open to the host;
//                       after it, as OpenFails.
//   OpenFailsYetPlays - Open returns false, yet keeps the stream it made: a
//                       Play plays it, its clock ends at its duration, and
//                       the recording holds it whole.
//   Silence           - the feeder ends by itself: the buffer stops (IsPlaying
//                       false), the recording holds only pieces of the
//                       handed-out bytes in order, none twice; a later Play
//                       plays on.
//   PlaysOn           - the end notice comes and the recording holds every byte
//                       handed out with data, once and in order (silence
//                       between). A row's end listener may call back into the
//                       renderer from inside the notice (Listen); what the call
//                       must have done is checked after the notice.
//   ComesBack         - SDL loses the device (Loss: while playing, as soon as
//                       it opens, before a Seek, while paused) and refuses to
//                       open it again for a while: the renderer says so,
//                       plays on (IsPlaying) with its clock standing, and once
//                       SDL accepts goes on where the sound broke off, to the
//                       end notice; the recording holds the stream in order,
//                       nothing twice, at most what the device had taken
//                       lost at the break (the whole stream after a pause).
//
// A new row names the fault, states its outcome and the source's script, and
// adds what else differs with Row's setters (format, listener call, driver,
// recording, blob faults).
//
// The disk driver runs about four times faster than real time here: fast,
// yet slow enough that the feeder always sees each half crossing, so that
// each row is about its own fault (the stress tests play flat out).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "runtime/BlobFF.h"
#include "runtime/SDLManager.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/LosableDiskDevice.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/RendererTestKit.h"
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

enum class Outcome { OpenFails, OpenThrows, OpenFailsYetPlays, Silence, PlaysOn, ComesBack };

// When SDL loses the device, for ComesBack rows.
enum class Loss { None, WhilePlaying, AtOpen, BeforeSeek, WhilePaused };

// What the end listener does inside OnPlaybackEnd.
enum class Listen { Count, Pause, Play, Seek, Open, SetVolume, GetPosition, IsPlaying, ReleaseLast };

// Blob factory faults: makers the renderer's carry-over takes its storage from.
boost::intrusive_ptr<IBlob> NoBlob(uint64_t) { return {}; }
// One second of 16-bit stereo at 44 100 Hz is 176 400 bytes: only the carry-over
// storage that Open makes is had, never a larger one for a longer frame.
boost::intrusive_ptr<IBlob> BlobsUpToOneSecond(uint64_t size) {
    return size > 176400 ? boost::intrusive_ptr<IBlob>() : Proc::BlobFF::Create(size);
}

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
    Row& Blobs(FrameCarryOver::BlobMaker maker) {
        blobMaker = maker;
        return *this;
    }
    Row& Loses(Loss l) {
        loss = l;
        return *this;
    }

    const char* name;
    Outcome outcome;
    std::vector<Step> script;
    StreamFormat format = S16(2, 44100);
    Listen listener = Listen::Count;
    const char* driver = "disk";                    // SDL_AUDIODRIVER
    bool unwritableRecording = false;               // the disk driver cannot open its file
    FrameCarryOver::BlobMaker blobMaker = nullptr;  // null: the runtime's blob factory
    Loss loss = Loss::None;                         // a device SDL loses (LosableDiskDevice)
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
    // Not an error class at all: must not end the host's process.
    Row("SourceThrowsSomethingNotAnError", Outcome::Silence, Around({Make(Kind::ThrowNonError, 0)}, 60)),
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
    Row("FrameInAnotherFormat", Outcome::PlaysOn,
        [] {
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
    // Without carry-over storage Open keeps its sound buffer and first frame;
    // frames crossing a half are finished from the frame itself.
    Row("NoCarryOverStorageAtOpen", Outcome::OpenFailsYetPlays, Around({Frames(30000), Frames(70000)}))
        .Blobs(&NoBlob),
    Row("NoLargerCarryOverStorage", Outcome::PlaysOn, Around({Frames(60000), Frames(100), Frames(200000)}))
        .Blobs(&BlobsUpToOneSecond),
    // SDL losing the device (its sound server went away), then refusing to
    // open it again for a while (no server yet), then accepting. In 32-bit
    // samples, whose pattern never repeats: a piece of the recording is
    // placed in the stream by its bytes alone.
    Row("DeviceLostThenReopenRefusedThenAccepted", Outcome::ComesBack, {Frames(1024, 120)})
        .In(S32(2, 44100))
        .Loses(Loss::WhilePlaying),
    Row("DeviceLostDuringOpen", Outcome::ComesBack, {Frames(1024, 60)}).In(S32(2, 44100)).Loses(Loss::AtOpen),
    Row("DeviceLostThenSeek", Outcome::ComesBack, {Frames(1024, 120)})
        .In(S32(2, 44100))
        .Loses(Loss::BeforeSeek),
    Row("DeviceLostWhilePaused", Outcome::ComesBack, {Frames(1024, 120)})
        .In(S32(2, 44100))
        .Loses(Loss::WhilePaused),
};

// The environment of one row, put back afterwards.
class RowEnvironment {
public:
    RowEnvironment(const Row& row, const std::string& recording) {
        const StreamFormat& f = row.format;
        // About four times real time: a 1024-frame device buffer every quarter of its playing time.
        const int delayMs =
            std::max(1, static_cast<int>(1024 * 1000 / std::max<uint32_t>(f.sampleRate, 1) / 4));
        UseDiskDriver(row.unwritableRecording ? "/nonexistent-kestro-dir/recording.raw" : recording, delayMs);
        SetEnv("SDL_AUDIODRIVER", row.driver);
    }
    ~RowEnvironment() { SetEnv("SDL_AUDIODRIVER", "disk"); }
};

// What the end listener's call sees and holds. Shared with the notice, which
// may outlive the host's last Release.
struct InNotice {
    Watchdog::Slot* slot = nullptr;
    IAudioRenderer* renderer = nullptr;
    IAudioRendererControl* control = nullptr;
    ScriptedSource* secondSource = nullptr;
    RecordingListener* listener = nullptr;
    boost::intrusive_ptr<IAudioRenderer> last;  // the host's last reference, for ReleaseLast
    std::atomic<bool> acted{false};
    std::atomic<bool> reopened{false};
    std::atomic<bool> playing{false};
    std::atomic<int64_t> position{-1};
};

// One row's run: the host's source, listener and references, and the
// watchdog over the host's calls and the listener's.
struct RowRun {
    explicit RowRun(const Row& r)
        : row(r),
          dog(r.name, Watchdog::LimitFromEnv(20s)),
          host(dog.Register("host")),
          feeder(dog.Register("listener")),
          path(TempPath(std::string("fault-") + r.name + ".raw")),
          source(r.format, r.script),
          secondSource(r.format, {Frames(1000, 20)}),
          losable(r.loss != Loss::None ? std::make_unique<LosableDiskDevice>() : nullptr) {
        std::remove(path.c_str());
        if (r.loss == Loss::AtOpen) losable->FailWrites();
    }
    // Where SDL's disk driver writes.
    const std::string& DevicePath() const { return losable ? losable->Path() : path; }
    std::vector<uint8_t> Recording() const { return losable ? losable->BytesAfterClose() : ReadFile(path); }

    // Makes a device as the host does, keeps only the renderer's interfaces
    // and opens the source on it.
    void Open() {
        boost::intrusive_ptr<IAudioOutputDevice> device;
        {
            Watchdog::Call c(host, "CreateAudioOutputDevice");
            device = CreateAudioOutputDevice();
        }
        renderer = device->GetRenderer();
        control = device->GetRendererControl();
        device.reset();
        if (row.blobMaker) Peer::SetBlobMaker(dynamic_cast<AudioRendererSDL&>(*renderer), row.blobMaker);
        Watchdog::Call c(host, "Open");
        try {
            opened = renderer->Open(&source, &listener);
        } catch (const std::exception&) {
            threw = true;
        }
    }

    void Release() {
        Watchdog::Call c(host, "Release");
        listener.SetAction(nullptr);
        renderer.reset();
        control.reset();
        notice.reset();
    }

    void ExpectRendererGone() {
        Watchdog::Call c(host, "renderer gone");
        EXPECT_TRUE(WaitUntil([] { return SDLManager::Get().GetAudioDeviceCount() == 0; }, 10s))
            << "the renderer outlived its last reference";
        EXPECT_TRUE(WaitUntil([] { return FakeAudioFrame::Alive().load() == 0; }, 10s))
            << FakeAudioFrame::Alive().load() << " frames never released";
    }

    // The source whose bytes the recording ends with.
    const ScriptedSource& Played() const { return row.listener == Listen::Open ? secondSource : source; }

    const Row& row;
    Watchdog dog;
    Watchdog::Slot& host;
    Watchdog::Slot& feeder;
    const std::string path;
    ScriptedSource source;
    ScriptedSource secondSource;  // what a listener that opens another stream opens
    RecordingListener listener;
    boost::intrusive_ptr<IAudioRenderer> renderer;
    boost::intrusive_ptr<IAudioRendererControl> control;
    std::shared_ptr<InNotice> notice;
    bool opened = false;
    bool threw = false;
    std::unique_ptr<LosableDiskDevice> losable;  // for rows whose device SDL loses
};

// The end listener's call inside the notice, and what must hold once it is
// done (for rows that play on).
struct ListenerCall {
    Listen listen;
    void (*inNotice)(InNotice&);
    void (*after)(RowRun&);
};

void ExpectNoticeAgain(RowRun& run, const char* why) {
    EXPECT_TRUE(run.listener.WaitForNotices(2, 10s)) << why;
}

// The duration of all that `source` has handed out so far (in the row's one
// format): where the clock stands once it has all been played.
int64_t HandedOutMicros(const RowRun& run, const ScriptedSource& source) {
    const StreamFormat& f = run.row.format;
    return RoundedMicrosOf(source.HandedOut().size() / f.BytesPerFrame(), f.sampleRate);
}

const ListenerCall kListenerCalls[] = {
    {Listen::Count, [](InNotice&) {},
     [](RowRun& run) {
         // The notice comes again at later crossings while the buffer plays.
         EXPECT_TRUE(run.renderer->IsPlaying());
         ExpectNoticeAgain(run, "the end notice came only once");
     }},
    {Listen::Pause, [](InNotice& n) { n.renderer->Pause(); },
     [](RowRun& run) {
         EXPECT_FALSE(run.renderer->IsPlaying());
         EXPECT_TRUE(run.renderer->Play());
         EXPECT_TRUE(run.renderer->IsPlaying());
     }},
    {Listen::Play, [](InNotice& n) { n.renderer->Play(); },
     [](RowRun& run) {
         EXPECT_TRUE(run.renderer->IsPlaying());
         ExpectNoticeAgain(run, "the end notice came only once");
     }},
    {Listen::Seek, [](InNotice& n) { n.renderer->Seek(250000); },
     [](RowRun& run) {
         EXPECT_GE(run.renderer->GetPosition(), 250000);
         ExpectNoticeAgain(run, "no notice after the Seek");
     }},
    {Listen::Open, [](InNotice& n) { n.reopened = n.renderer->Open(n.secondSource, n.listener); },
     [](RowRun& run) {
         ASSERT_TRUE(run.notice->reopened.load());
         EXPECT_FALSE(run.renderer->IsPlaying()) << "a new stream waits for Play";
         // The second stream (a new SDL device: the recording starts again) plays whole.
         const int before = run.listener.Notices();
         EXPECT_TRUE(run.renderer->Play());
         EXPECT_TRUE(run.listener.WaitForNotices(before + 1, 15s)) << "no end notice for the second stream";
     }},
    {Listen::SetVolume, [](InNotice& n) { n.control->SetVolume(37); },
     [](RowRun& run) { EXPECT_EQ(run.control->GetVolume(), 37); }},
    // The notice comes once the clock has reached all that was taken: the
    // position read inside it is the stream's whole duration.
    {Listen::GetPosition, [](InNotice& n) { n.position = n.renderer->GetPosition(); },
     [](RowRun& run) { EXPECT_EQ(run.notice->position.load(), HandedOutMicros(run, run.source)); }},
    {Listen::IsPlaying, [](InNotice& n) { n.playing = n.renderer->IsPlaying(); },
     [](RowRun& run) { EXPECT_TRUE(run.notice->playing.load()); }},
    // Destroys the renderer inside the notice; nothing is left to ask after it.
    {Listen::ReleaseLast, [](InNotice& n) { n.last.reset(); }, nullptr},
};

const ListenerCall& CallOf(Listen listen) {
    for (const ListenerCall& c : kListenerCalls)
        if (c.listen == listen) return c;
    std::abort();
}

// Sets the row's listener call (made once: later notices only count) and
// plays. For ReleaseLast only the listener holds the renderer from here on.
void Play(RowRun& run) {
    ASSERT_TRUE(run.opened);
    ASSERT_FALSE(run.threw);
    run.notice = std::make_shared<InNotice>();
    InNotice& n = *run.notice;
    n.slot = &run.feeder;
    n.renderer = run.renderer.get();
    n.control = run.control.get();
    n.secondSource = &run.secondSource;
    n.listener = &run.listener;
    run.listener.SetAction([notice = run.notice, call = CallOf(run.row.listener).inNotice] {
        if (notice->acted.exchange(true)) return;
        Watchdog::Call c(*notice->slot, "OnPlaybackEnd");
        call(*notice);
    });
    {
        Watchdog::Call c(run.host, "Play");
        EXPECT_TRUE(run.renderer->Play());
    }
    if (run.row.listener == Listen::ReleaseLast) {
        n.last = std::move(run.renderer);
        run.control.reset();
    }
}

// The checkers of the outcomes, first while the renderer is the host's.

void ExpectOpenRefused(RowRun& run, bool throws, bool streamStays) {
    EXPECT_EQ(run.threw, throws);
    EXPECT_FALSE(run.opened);
    Watchdog::Call c(run.host, "Play after a failed Open");
    EXPECT_TRUE(run.renderer->Play());
    if (streamStays) {
        EXPECT_TRUE(run.renderer->IsPlaying());
        EXPECT_TRUE(run.listener.WaitForNotices(1, 15s)) << "no end notice";
        EXPECT_EQ(run.renderer->GetPosition(), HandedOutMicros(run, run.source))
            << "the clock after the end is not the stream's duration";
    } else {
        EXPECT_FALSE(run.renderer->IsPlaying());
        EXPECT_FALSE(run.listener.WaitForNotices(1, 200ms)) << "an end notice without a stream";
        EXPECT_EQ(run.renderer->GetPosition(), 0) << "a position other than 0 without a stream";
    }
}

void ExpectFeederEnds(RowRun& run) {
    ASSERT_NO_FATAL_FAILURE(Play(run));
    EXPECT_TRUE(WaitUntil([&] { return run.source.Throws() > 0; }, 10s)) << "the fault never came";
    EXPECT_TRUE(WaitUntil([&] { return !run.renderer->IsPlaying(); }, 10s))
        << "still playing after the feeder ended";
    EXPECT_FALSE(run.listener.WaitForNotices(1, 100ms)) << "an end notice after the feeder ended";
    // A later Play starts a new feeder on the rest of the stream.
    {
        Watchdog::Call c(run.host, "Play after the fault");
        EXPECT_TRUE(run.renderer->Play());
    }
    EXPECT_TRUE(run.listener.WaitForNotices(1, 15s)) << "no end notice after Play";
}

// Readers on host threads are not held up by a source that blocks in a refill.
void ExpectReadersWhileBlocked(RowRun& run) {
    ASSERT_TRUE(run.source.WaitForBlock(10s));
    // Each reader must return, under the watchdog, while the source still
    // blocks (checked last); of the clock nothing more is asked here.
    Watchdog::Call c(run.host, "readers during a blocked refill");
    run.renderer->GetPosition();
    EXPECT_TRUE(run.renderer->IsPlaying());
    EXPECT_EQ(run.control->GetVolume(), 100);
    run.control->SetVolume(100);
    EXPECT_TRUE(run.source.Blocking()) << "a reader waited for the blocked source";
}

void ExpectPlaysOn(RowRun& run) {
    ASSERT_NO_FATAL_FAILURE(Play(run));
    const std::vector<Step>& script = run.row.script;
    if (script.size() > 1 && script[1].kind == Kind::Block) ExpectReadersWhileBlocked(run);
    EXPECT_TRUE(run.listener.WaitForNotices(1, 15s)) << "no end notice";
    const ListenerCall& call = CallOf(run.row.listener);
    if (call.after == nullptr) return;
    Watchdog::Call c(run.host, "after the notice");
    ASSERT_TRUE(WaitUntil([&] { return run.notice->acted.load(); }, 5s));
    // Let the listener's call complete (it counts the notice after it).
    EXPECT_TRUE(run.listener.WaitForNotices(1, 5s));
    call.after(run);
}

// SDL loses the device at the row's moment, refuses it for 1.5 s (three of
// the renderer's attempts, every half second), then accepts it.
void ExpectComesBack(RowRun& run) {
    LosableDiskDevice& device = *run.losable;
    const StreamFormat& f = run.row.format;
    ASSERT_NO_FATAL_FAILURE(Play(run));
    Watchdog::Call c(run.host, "losing the device");
    const Loss loss = run.row.loss;
    if (loss != Loss::AtOpen) {
        // Half a second of the stream reaches the device first.
        ASSERT_TRUE(WaitUntil([&] { return device.Size() >= f.BytesPerSecond() / 2; }, 10s));
    }
    if (loss == Loss::WhilePaused) {
        run.renderer->Pause();
        // The device has taken silence since: losing it loses nothing of the stream.
        const size_t paused = device.Size();
        ASSERT_TRUE(
            WaitUntil([&] { return device.Size() >= paused + 4 * LosableDiskDevice::kPipeBytes; }, 10s));
    }
    if (loss != Loss::AtOpen) device.Lose();
    ASSERT_TRUE(WaitUntil([&] { return run.renderer->IsDeviceLost(); }, 10s)) << "the loss was never seen";
    if (loss == Loss::AtOpen) device.Refuse();
    EXPECT_EQ(run.renderer->IsPlaying(), loss != Loss::WhilePaused);
    const int64_t standing = run.renderer->GetPosition();
    std::this_thread::sleep_for(1500ms);  // the scenario: SDL refuses for a while
    EXPECT_TRUE(run.renderer->IsDeviceLost());
    EXPECT_EQ(run.renderer->GetPosition(), standing) << "the clock ran on without a device";
    if (loss == Loss::BeforeSeek) run.renderer->Seek(250000);
    device.Accept();
    if (loss == Loss::WhilePaused) {
        EXPECT_TRUE(run.renderer->Play());
    }
    EXPECT_TRUE(WaitUntil([&] { return !run.renderer->IsDeviceLost(); }, 10s))
        << "the device never came back";
    EXPECT_TRUE(run.listener.WaitForNotices(1, 15s)) << "no end notice after the device came back";
}

// Then over the recording, once the renderer is gone.

void ExpectOnlySilence(const RowRun& run, const std::vector<uint8_t>& recording) {
    EXPECT_TRUE(AllBytes(recording, 0, recording.size(), run.row.format.SilenceByte()))
        << "sound without a stream";
}

void ExpectWholeStream(const RowRun& run, const std::vector<uint8_t>& recording) {
    const RecordingCheck r = RecordingCheck::Whole(recording, run.Played().HandedOut(), run.row.format);
    EXPECT_TRUE(r.Clean()) << r.Describe();
}

// The ring's unplayed rest is dropped when Play starts again.
void ExpectOrderedPieces(const RowRun& run, const std::vector<uint8_t>& recording) {
    const RecordingCheck r = RecordingCheck::Lossy(recording, run.Played().HandedOut(), run.row.format);
    EXPECT_TRUE(r.Faultless()) << r.Describe();
    EXPECT_GT(r.HeardBytes(), 0u) << "nothing played";
}

// What the device had taken when it was lost (the failed write and the pipe
// behind it, up to a device buffer each, and the file buffer between) is
// all that is missing; a Seek drops the ring's unplayed rest besides.
void ExpectStreamAcrossTheLoss(const RowRun& run, const std::vector<uint8_t>& recording) {
    const StreamFormat& f = run.row.format;
    const std::vector<uint8_t> stream = run.source.HandedOut();
    if (run.row.loss == Loss::BeforeSeek) {
        const RecordingCheck r = RecordingCheck::Lossy(recording, stream, f);
        EXPECT_TRUE(r.Faultless()) << r.Describe();
        EXPECT_TRUE(r.EndHeard()) << r.Describe();
        return;
    }
    const RecordingCheck r = RecordingCheck::WithBreaks(recording, stream, f);
    const BreakSummary s = r.Summary();
    const size_t taken = run.row.loss == Loss::WhilePaused ? 0 : 3 * 1024 * f.BytesPerFrame() + BUFSIZ;
    EXPECT_TRUE(r.Faultless()) << r.Describe();
    // Lost at open, the device may have taken the stream's first buffer in
    // the write that failed: whether it did depends on which came first,
    // Play or SDL's first callback.
    if (run.row.loss == Loss::AtOpen) {
        EXPECT_LE(s.lostBefore, taken) << r.Describe();
    } else {
        EXPECT_EQ(s.lostBefore, 0u) << r.Describe();
    }
    EXPECT_EQ(s.lostAfter, 0u) << r.Describe();
    EXPECT_EQ(s.repeated, 0u) << r.Describe();
    EXPECT_LE(s.worstLoss, taken) << r.Describe();
}

struct OutcomeChecks {
    Outcome outcome;
    const char* name;
    void (*whileHeld)(RowRun&);
    void (*recording)(const RowRun&, const std::vector<uint8_t>&);
};

const OutcomeChecks kOutcomes[] = {
    {Outcome::OpenFails, "Open false", [](RowRun& run) { ExpectOpenRefused(run, false, false); },
     ExpectOnlySilence},
    {Outcome::OpenThrows, "Open throws", [](RowRun& run) { ExpectOpenRefused(run, true, false); },
     ExpectOnlySilence},
    {Outcome::OpenFailsYetPlays, "Open false, then plays",
     [](RowRun& run) { ExpectOpenRefused(run, false, true); }, ExpectWholeStream},
    {Outcome::Silence, "silence", ExpectFeederEnds, ExpectOrderedPieces},
    {Outcome::PlaysOn, "plays on", ExpectPlaysOn, ExpectWholeStream},
    {Outcome::ComesBack, "comes back", ExpectComesBack, ExpectStreamAcrossTheLoss},
};

const OutcomeChecks& ChecksOf(Outcome outcome) {
    for (const OutcomeChecks& c : kOutcomes)
        if (c.outcome == outcome) return c;
    std::abort();
}

// A failing row keeps its recording for a look.
struct RemoveUnlessFailed {
    const std::string& path;
    ~RemoveUnlessFailed() {
        if (::testing::Test::HasFailure())
            std::printf("recording kept: %s\n", path.c_str());
        else
            std::remove(path.c_str());
    }
};

class FaultTable : public ::testing::TestWithParam<Row> {};

TEST_P(FaultTable, OutcomeAsStatedNeverAHang) {
    const Row& row = GetParam();
#if defined(_WIN32)
    if (row.loss != Loss::None) GTEST_SKIP() << "no device a test can take away on Windows";
#endif
    const OutcomeChecks& checks = ChecksOf(row.outcome);
    SCOPED_TRACE(std::string(row.name) + ": expected " + checks.name);
    RowRun run(row);
    {
        RowEnvironment environment(row, run.DevicePath());
        run.Open();
        checks.whileHeld(run);
        run.Release();
    }
    run.ExpectRendererGone();
    const RemoveUnlessFailed removeUnlessFailed{run.path};
    checks.recording(run, run.Recording());
}

INSTANTIATE_TEST_SUITE_P(HostAndSdlFaults, FaultTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
