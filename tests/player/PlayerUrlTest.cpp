// kestro-play on URLs: what FFmpeg's protocols open plays as a file does,
// from a web server of the test's own on 127.0.0.1, and every failure, a
// stream broken off midway included, ends in one line and exit 1, never a
// hang.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/player/support/HttpServer.h"
#include "tests/player/support/PlayerTestSupport.h"

namespace Kestro::Testing {
namespace {

using namespace std::chrono_literals;

class PlayerUrl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
        if (!HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
        file = dir.File("my song.flac");
        ASSERT_TRUE(Generate(dir, file, 2, 44100, 2.0, {"-c:a", "flac", "-sample_fmt", "s16"}));
    }
    void TearDown() override {
        if (HasFailure()) dir.Keep();
    }
    TempDir dir;
    std::string file;
};

// The render of an http:// or https:// URL holds the file's samples; a
// file:// URL names the file itself, its %20 a space.
TEST_F(PlayerUrl, AUrlRendersAsTheFileDoes) {
    if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    HttpServer server(dir, file, HttpServer::Mode::Whole);
    HttpServer secure(dir, file, HttpServer::Mode::Whole, true);
    ASSERT_TRUE(server.Listening() && secure.Listening());
    const auto expected = DecodeWithFfmpeg(dir, file, "s16le");
    ASSERT_TRUE(expected.has_value());
    std::string escaped = dir.Path() + "/my%20song.flac";
    for (const std::string& url :
         {server.Url("my%20song.flac"), secure.Url("my%20song.flac"), "file://" + escaped}) {
        SCOPED_TRACE(url);
        const std::string out = dir.File("out.wav");
        const RunResult r = RunProgram(dir, {PlayerPath(), "--quiet", "--out", out, url});
        ASSERT_TRUE(r.Exited(0)) << r.Describe();
        EXPECT_EQ(r.err, "");
        const WavFile wav = ReadWav(out);
        ASSERT_TRUE(wav.valid) << wav.problem;
        EXPECT_TRUE(wav.data == *expected);
    }
}

TEST_F(PlayerUrl, AUrlThatFailsSaysWhyInOneLineAndExitsOne) {
    HttpServer whole(dir, file, HttpServer::Mode::Whole);
    HttpServer cut(dir, file, HttpServer::Mode::Cut);
    HttpServer stall(dir, file, HttpServer::Mode::Stall);
    ASSERT_TRUE(whole.Listening() && cut.Listening() && stall.Listening());
    const struct {
        const char* name;
        std::string url;
        std::vector<const char*> says;
    } rows[] = {
        {"not found", whole.Url("none.flac"), {"cannot open", "404"}},
        // Port 1 of the loopback: nothing listens there.
        {"refused", "http://127.0.0.1:1/none.flac", {"cannot open", "Connection refused"}},
        {"no such protocol", "nosuch://host/a.flac", {"cannot open", "Protocol not found"}},
        {"closed halfway", cut.Url("my%20song.flac"), {"to its end"}},
        // Half the file, then silence on an open connection: FFmpeg's read gives up.
        {"silent halfway", stall.Url("my%20song.flac"), {"to its end", "timed out"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = std::chrono::steady_clock::now();
        const RunResult r =
            RunProgram(dir, {PlayerPath(), "--quiet", row.url}, {{"SDL_AUDIODRIVER", "dummy"}}, 40s);
        ASSERT_TRUE(r.status.has_value()) << "still running after 40 s";
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(took.count(), (20000ms * SlowFactor()).count()) << "ms";
        EXPECT_TRUE(r.Exited(1)) << r.Describe();
        EXPECT_EQ(r.err.rfind("kestro-play: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line:\n" << r.err;
        EXPECT_NE(r.err.find(row.url), std::string::npos) << r.err;
        for (const char* word : row.says) EXPECT_NE(r.err.find(word), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace Kestro::Testing
