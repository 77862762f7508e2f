// The ring as the device plays it: after Open and the fills of both halves
// (as StartFeeder's prefill and the feeder's first pass make them), the sound
// buffer is started once, plays the ring through SDL's disk driver and then
// waits for a refill that never comes. The recording must hold exactly the
// frames' bytes, in order, between silence, for each sample format.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/DiskRecording.h"
#include "tests/support/RendererFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;
using namespace std::chrono_literals;

struct Case {
    StreamFormat format;
    std::vector<uint32_t> frameSizes;  // sample frames, repeated in turn
};

const Case kCases[] = {
    {U8(1, 11025), {1000, 333, 777}},  // odd byte rate: ring of 11 026 bytes
    {S16(2, 44100), {1024, 441, 2000}},
    {S32(6, 48000), {960, 1501}},
    {F32(8, 48000), {1024, 77, 4096}},
};

class FillThroughSoundOutputTest : public RendererFixture {
protected:
    static void SetUpTestSuite() {}  // the disk driver, set per case

    void TearDown() override {
        RendererFixture::TearDown();
        if (!path.empty()) std::remove(path.c_str());
    }

    std::string path;
};

TEST_F(FillThroughSoundOutputTest, DeviceBytesAreTheFramesInOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format.Name());
        renderer.reset();
        path = TempPath("fill-through-" + c.format.Name() + ".raw");
        // A short delay per device buffer: fast, and the silence recorded
        // while the buffer is stopped stays small.
        UseDiskDriver(path, 1);
        renderer = Peer::Make(sound);

        std::vector<ScriptedSource::Step> script;
        for (int i = 0; i < 400; ++i) script.push_back(Frames(c.frameSizes[i % c.frameSizes.size()]));
        ScriptedSource source(c.format, script);
        ASSERT_TRUE(OpenOn(source));
        TestSoundBuffer* const buffer = Buffer();
        const uint32_t ringBytes = static_cast<uint32_t>(Peer::BufferBytes(*renderer));

        EXPECT_TRUE(Peer::FillHalf(*renderer, 0));
        EXPECT_TRUE(Peer::FillHalf(*renderer, 1));
        buffer->Play(1);
        // Once the whole ring has played, its regions are gone and the
        // callback waits for half 0 again, writing silence.
        ASSERT_TRUE(WaitUntil(
            [&] {
                uint64_t played = 0;
                buffer->GetPlayedBytes(&played);
                return played >= ringBytes;
            },
            20s))
            << "the device did not play the ring";
        uint64_t played = 0;
        buffer->GetPlayedBytes(&played);
        EXPECT_EQ(played, ringBytes) << "nothing beyond the ring may play";
        buffer->Stop();
        ReleaseRenderer();  // closes SDL's device: the recording is complete

        const std::vector<uint8_t> recording = ReadFile(path);
        std::vector<uint8_t> expected = source.HandedOut();
        ASSERT_GE(expected.size(), ringBytes);
        expected.resize(ringBytes);
        const std::vector<uint8_t> head(expected.begin(), expected.begin() + 64);
        const long long at = Find(recording, head);
        ASSERT_GE(at, 0) << "the stream's first bytes are not in the recording (" << recording.size()
                         << " bytes)";
        ASSERT_LE(static_cast<size_t>(at) + ringBytes, recording.size());
        const uint8_t silence = c.format.SilenceByte();
        EXPECT_TRUE(AllBytes(recording, 0, static_cast<size_t>(at), silence))
            << "something played before the ring";
        size_t firstWrong = ringBytes;
        for (size_t i = 0; i < ringBytes; ++i) {
            if (recording[static_cast<size_t>(at) + i] != expected[i]) {
                firstWrong = i;
                break;
            }
        }
        EXPECT_EQ(firstWrong, ringBytes) << "the ring's byte " << firstWrong << " differs from the stream";
        EXPECT_TRUE(AllBytes(recording, static_cast<size_t>(at) + ringBytes, recording.size(), silence))
            << "something played after the ring";
        std::remove(path.c_str());
        path.clear();
    }
}

}  // namespace
