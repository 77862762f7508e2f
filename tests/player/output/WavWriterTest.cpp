// The WAV files --out writes: headers that describe each format, samples
// written as they come, and the file put in place only once it is whole, so
// that a render that fails never harms what had the target's name.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decode/Decoder.h"
#include "decode/OutputFormat.h"
#include "decode/PcmFrame.h"
#include "output/WavHeader.h"
#include "output/WavWriter.h"
#include "tests/player/support/PlayerTestSupport.h"

namespace Kestro::Testing {
namespace {

using Play::PcmFormat;
using Play::WavWriter;

PcmFormat Format(uint32_t type, uint32_t channels) { return Play::MakePcmFormat(type, channels, 48000); }

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(bytes);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Names in `dir` other than `except`.
std::vector<std::string> Others(const TempDir& dir, const std::string& except) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.Path().c_str());
    while (const dirent* e = d != nullptr ? ::readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != except) names.push_back(name);
    }
    if (d != nullptr) ::closedir(d);
    return names;
}

TEST(WavHeader, DescribesEachFormat) {
    struct Row {
        uint32_t type, channels;
        uint16_t tag, subFormat;
        bool fact;
    };
    const Row rows[] = {
        {Player::kSampleTypeU8, 1, 1, 0, false},       {Player::kSampleTypeS16, 2, 1, 0, false},
        {Player::kSampleTypeS16, 3, 0xFFFE, 1, false}, {Player::kSampleTypeS32, 1, 0xFFFE, 1, false},
        {Player::kSampleTypeF32, 2, 3, 0, true},       {Player::kSampleTypeF32, 8, 0xFFFE, 3, true},
    };
    TempDir dir;
    for (const Row& r : rows) {
        const PcmFormat f = Format(r.type, r.channels);
        SCOPED_TRACE("type " + std::to_string(r.type) + ", " + std::to_string(r.channels) + " ch");
        const uint64_t frames = 3;  // odd byte counts for u8 mono: a pad byte follows
        std::vector<uint8_t> file = Play::WavHeader(f, 0, uint64_t{frames * f.BlockAlign()});
        file.insert(file.end(), frames * f.BlockAlign(), 0x11);
        if (file.size() & 1) file.push_back(0);
        const std::string path =
            dir.File("h" + std::to_string(r.type) + "_" + std::to_string(r.channels) + ".wav");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        const WavFile w = ReadWav(path);
        ASSERT_TRUE(w.valid) << w.problem;
        EXPECT_EQ(w.formatTag, r.tag);
        if (r.tag == 0xFFFE) {
            EXPECT_EQ(w.subFormat, r.subFormat);
            EXPECT_EQ(__builtin_popcount(w.channelMask), static_cast<int>(r.channels));
        }
        EXPECT_EQ(w.hasFact, r.fact);
        EXPECT_EQ(w.channels, r.channels);
        EXPECT_EQ(w.rate, f.sampleRate);
        EXPECT_EQ(w.blockAlign, f.BlockAlign());
        EXPECT_EQ(w.byteRate, f.BlockAlign() * f.sampleRate);
        EXPECT_EQ(w.bits, f.bitsPerSample);
        EXPECT_EQ(w.data.size(), frames * f.BlockAlign());
        EXPECT_EQ(w.riffSize + 8, w.fileSize);
    }
}

// Samples written in pieces of every size come back whole, under a header
// with their sizes.
TEST(WavWriter, WritesEverySampleInPieces) {
    TempDir dir;
    const PcmFormat f = Format(Player::kSampleTypeS16, 2);
    const std::vector<uint8_t> samples = Noise(3 * 1024 * 1024 + 2, 5);  // past the writer's buffer
    const std::string path = dir.File("out.wav");
    {
        WavWriter writer(path, f, 0);
        std::mt19937 rng(11);
        for (size_t at = 0; at < samples.size();) {
            const size_t n = std::min<size_t>(rng() % 70000 + 1, samples.size() - at);
            writer.Write(samples.data() + at, n);
            at += n;
        }
        writer.Finish();
    }
    const WavFile w = ReadWav(path);
    ASSERT_TRUE(w.valid) << w.problem;
    EXPECT_TRUE(w.data == samples);
    EXPECT_EQ(w.riffSize + 8, w.fileSize);
}

// Regression: a render that ends without finishing (an error, Ctrl-C) left
// a half-written file under the target's name, over what was there.
TEST(WavWriter, AnUnfinishedFileLeavesTheTargetAsItWas) {
    TempDir dir;
    const std::string path = dir.File("keep.wav");
    WriteText(path, "the old contents");
    {
        WavWriter writer(path, Format(Player::kSampleTypeS16, 2), 0);
        const std::vector<uint8_t> samples = Noise(4 * 1024 * 1024, 1);
        writer.Write(samples.data(), samples.size());
        EXPECT_EQ(ReadText(path), "the old contents") << "written into the target before it was whole";
        ASSERT_FALSE(writer.TemporaryPath().empty());
        EXPECT_EQ(writer.TemporaryPath().rfind(dir.Path() + "/", 0), 0u) << "not beside the target";
    }
    EXPECT_EQ(ReadText(path), "the old contents");
    EXPECT_TRUE(Others(dir, "keep.wav").empty())
        << "a temporary file was left: " << Others(dir, "keep.wav")[0];
}

TEST(WavWriter, FinishPutsTheFileInPlaceWithTheTargetsMode) {
    TempDir dir;
    const std::string path = dir.File("mode.wav");
    WriteText(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    WavWriter writer(path, Format(Player::kSampleTypeU8, 1), 0);
    const uint8_t sample = 0x90;
    writer.Write(&sample, 1);
    writer.Finish();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const WavFile w = ReadWav(path);
    ASSERT_TRUE(w.valid) << w.problem;
    EXPECT_EQ(w.data, std::vector<uint8_t>{0x90});
    EXPECT_TRUE(Others(dir, "mode.wav").empty());
}

// Through a symbolic link the file it points at is written; the link stays.
TEST(WavWriter, ALinkedTargetWritesTheFileItPointsAt) {
    TempDir dir;
    const std::string real = dir.File("real.wav");
    const std::string link = dir.File("link.wav");
    WriteText(real, "old");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    WavWriter writer(link, Format(Player::kSampleTypeS16, 1), 0);
    const uint8_t sample[2] = {1, 2};
    writer.Write(sample, 2);
    writer.Finish();
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadWav(real).data, std::vector<uint8_t>({1, 2}));
}

// Standard output: a file it was redirected into gets the sizes, written
// where the header began; a pipe gets "length unknown".
TEST(WavWriter, StandardOutputGetsSizesWhenItCanBeRewritten) {
    TempDir dir;
    for (const bool pipeOut : {false, true}) {
        SCOPED_TRACE(pipeOut ? "a pipe" : "a file");
        const std::string path = dir.File(pipeOut ? "pipe.wav" : "file.wav");
        int fds[2] = {-1, -1};
        int target = -1;
        if (pipeOut) {
            ASSERT_EQ(::pipe(fds), 0);
            ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
            target = fds[1];
        } else {
            target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_EQ(::write(target, "xy", 2), 2);  // something before: the header goes after it
        }
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(target, STDOUT_FILENO);
        {
            WavWriter writer("-", Format(Player::kSampleTypeS16, 2), 0);
            const std::vector<uint8_t> samples = Noise(4000, 2);
            writer.Write(samples.data(), samples.size());
            writer.Finish();
        }
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ::close(target);
        std::vector<uint8_t> bytes;
        if (pipeOut) {
            uint8_t buffer[8192];
            ssize_t n;
            while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
                bytes.insert(bytes.end(), buffer, buffer + n);
            ::close(fds[0]);
        } else {
            bytes = ReadFile(path);
            ASSERT_GE(bytes.size(), 2u);
            EXPECT_EQ(bytes[0], 'x');
            bytes.erase(bytes.begin(), bytes.begin() + 2);
        }
        // A file keeps the room for ds64 (a JUNK chunk of 36 bytes) in its header.
        const size_t header = pipeOut ? 44 : 44 + 36;
        ASSERT_GE(bytes.size(), header);
        uint32_t dataSize = 0;
        std::memcpy(&dataSize, bytes.data() + header - 4, 4);
        EXPECT_EQ(dataSize, pipeOut ? 0xFFFFFFFFu : 4000u);
        EXPECT_EQ(bytes.size(), header + 4000u);
    }
}

// Everything a descriptor gives until its writer closes it.
std::vector<uint8_t> ReadToEnd(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    return bytes;
}

// Regression: as root, --out /dev/null turned /dev/null into a regular
// file, and a named pipe, a socket or /dev/stdout was replaced the same way
// (as a user it failed making a temporary file in /dev). What is not a
// regular file is written in place, as a stream, and stays what it was.
TEST(WavWriter, SpecialFilesAreWrittenInPlaceAndStayWhatTheyWere) {
    enum class Kind { Fifo, LinkToFifo, Socket, CharDevice, StandardOutputLink };
    const struct {
        const char* name;
        Kind kind;
    } rows[] = {{"a named pipe", Kind::Fifo},
                {"a link to a named pipe", Kind::LinkToFifo},
                {"a socket", Kind::Socket},
                {"a character device (null)", Kind::CharDevice},
                {"a link to standard output, a pipe", Kind::StandardOutputLink}};
    const PcmFormat f = Format(Player::kSampleTypeS16, 2);
    const std::vector<uint8_t> samples = Noise(3000, 9);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string special = dir.File("special");
        const std::string target =
            row.kind == Kind::Fifo || row.kind == Kind::Socket || row.kind == Kind::CharDevice
                ? special
                : dir.File("link.wav");
        int listener = -1;
        int pipeFds[2] = {-1, -1};
        int savedOut = -1;
        switch (row.kind) {
            case Kind::Fifo:
            case Kind::LinkToFifo:
                ASSERT_EQ(::mkfifo(special.c_str(), 0640), 0);
                // Both ends open before the writer: the reading ends once
                // the writer and `pipeFds[1]` have closed.
                pipeFds[0] = ::open(special.c_str(), O_RDONLY | O_NONBLOCK);
                pipeFds[1] = ::open(special.c_str(), O_WRONLY | O_NONBLOCK);
                ::fcntl(pipeFds[0], F_SETFL, 0);
                break;
            case Kind::Socket: {
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                ASSERT_LT(special.size(), sizeof address.sun_path);
                std::strcpy(address.sun_path, special.c_str());
                listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
                ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                ASSERT_EQ(::listen(listener, 1), 0);
                break;
            }
            case Kind::CharDevice:
                if (::mknod(special.c_str(), S_IFCHR | 0640, makedev(1, 3)) != 0)
                    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
                break;
            case Kind::StandardOutputLink:
                ASSERT_EQ(::pipe(pipeFds), 0);
                ::fcntl(pipeFds[1], F_SETPIPE_SZ, 1 << 20);
                savedOut = ::dup(STDOUT_FILENO);
                ::dup2(pipeFds[1], STDOUT_FILENO);
                ::close(pipeFds[1]);
                break;
        }
        if (row.kind == Kind::LinkToFifo || row.kind == Kind::StandardOutputLink) {
            const char* to = row.kind == Kind::LinkToFifo ? special.c_str() : "/proc/self/fd/1";
            ASSERT_EQ(::symlink(to, target.c_str()), 0);
        }
        struct stat before {};
        ASSERT_EQ(::lstat(target.c_str(), &before), 0);

        std::vector<uint8_t> received;
        std::thread reader([&] {
            if (row.kind == Kind::Fifo || row.kind == Kind::LinkToFifo) {
                received = ReadToEnd(pipeFds[0]);
                ::close(pipeFds[0]);
            } else if (row.kind == Kind::Socket) {
                const int fd = ::accept(listener, nullptr, nullptr);
                received = ReadToEnd(fd);
                ::close(fd);
            }
        });
        std::string failure;
        try {
            WavWriter writer(target, f, 0);
            EXPECT_TRUE(writer.TemporaryPath().empty()) << "a temporary file: " << writer.TemporaryPath();
            writer.Write(samples.data(), samples.size());
            writer.Finish();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (row.kind == Kind::StandardOutputLink) {
            ::dup2(savedOut, STDOUT_FILENO);
            ::close(savedOut);
            received = ReadToEnd(pipeFds[0]);
            ::close(pipeFds[0]);
        }
        // A reader that still waits for a writer (one that wrote elsewhere) ends.
        if (row.kind == Kind::Fifo || row.kind == Kind::LinkToFifo) ::close(pipeFds[1]);
        if (row.kind == Kind::Socket) ::shutdown(listener, SHUT_RDWR);
        reader.join();
        if (listener >= 0) ::close(listener);
        EXPECT_EQ(failure, "");

        struct stat after {};
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << "the target was replaced or chmodded";
        EXPECT_EQ(after.st_ino, before.st_ino) << "the target was replaced";
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_TRUE(Others(dir, "special").size() <= 1) << "something was left beside the target";
        if (row.kind != Kind::CharDevice) {
            // A stream: the sizes say "to the end", and every sample follows.
            ASSERT_EQ(received.size(), 44u + samples.size());
            uint32_t dataSize = 0;
            std::memcpy(&dataSize, received.data() + 40, 4);
            EXPECT_EQ(dataSize, 0xFFFFFFFFu);
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), received.begin() + 44));
        }
    }
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t x = 0;
    std::memcpy(&x, b.data() + at, 4);
    return x;
}
uint64_t Le64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t x = 0;
    std::memcpy(&x, b.data() + at, 8);
    return x;
}

// What ffprobe reads of a WAV file's audio: "rate channels samples", or "".
std::string Probe(TempDir& dir, const std::string& path) {
    const RunResult r = RunProgram(dir, {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                         "stream=sample_rate,channels,duration_ts", "-of", "csv=p=0", path});
    if (!r.Exited(0)) return "";
    std::string text = r.out;
    for (char& c : text)
        if (c == ',') c = ' ';
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Samples past what 32-bit sizes hold make the file RF64: its ds64 chunk,
// in the room the header kept from the start, holds the 64-bit sizes, and
// FFmpeg reads it whole. (The threshold is lowered here: a real one is 4 GiB.)
TEST(WavWriter, PastThe32BitSizesTheFileBecomesRf64) {
    if (!HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    struct Row {
        uint32_t type, channels;
        uint64_t rf64Above;
        const char* decodeAs;
    };
    const Row rows[] = {
        {Player::kSampleTypeS16, 2, 1000, "s16le"},
        {Player::kSampleTypeF32, 8, 1000, "f32le"},                    // extensible, with a fact chunk
        {Player::kSampleTypeS16, 2, Play::kMaxWavDataBytes, "s16le"},  // under it: RIFF, a JUNK chunk
    };
    TempDir dir;
    for (const Row& r : rows) {
        const PcmFormat f = Format(r.type, r.channels);
        const bool rf64 = r.rf64Above == 1000;
        SCOPED_TRACE(std::string(r.decodeAs) + " x" + std::to_string(r.channels) +
                     (rf64 ? " RF64" : " RIFF"));
        const std::vector<uint8_t> samples = Noise(f.BlockAlign() * 1000, r.channels);
        const std::string path = dir.File(std::string(r.decodeAs) + std::to_string(r.channels) + ".wav");
        {
            WavWriter writer(path, f, 0, r.rf64Above);
            writer.Write(samples.data(), samples.size());
            writer.Finish();
        }
        const std::vector<uint8_t> b = ReadFile(path);
        ASSERT_GT(b.size(), 48u);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), rf64 ? "RF64" : "RIFF");
        EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), rf64 ? "ds64" : "JUNK");
        EXPECT_EQ(Le32(b, 16), 28u);
        if (rf64) {
            EXPECT_EQ(Le32(b, 4), 0xFFFFFFFFu);
            EXPECT_EQ(Le64(b, 20), b.size() - 8) << "RIFF size";
            EXPECT_EQ(Le64(b, 28), samples.size()) << "data size";
            EXPECT_EQ(Le64(b, 36), 1000u) << "sample count";
            EXPECT_EQ(Le32(b, b.size() - samples.size() - 4), 0xFFFFFFFFu) << "the 32-bit data size";
        } else {
            EXPECT_EQ(Le32(b, 4), b.size() - 8);
        }
        EXPECT_EQ(Probe(dir, path), "48000 " + std::to_string(r.channels) + " 1000");
        const auto decoded = DecodeWithFfmpeg(dir, path, r.decodeAs);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == samples);
    }
}

// The header of a real RF64 file of more than 4 GiB: ffprobe reads its
// length from ds64. The file is sparse: its samples take no disk.
TEST(WavHeader, AnRf64HeaderDescribesMoreThanFourGibibytes) {
    if (!HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    TempDir dir;
    const PcmFormat f = Format(Player::kSampleTypeS32, 8);
    const uint64_t frames = 47ull * 60 * 48000;  // 47 minutes: 4.3 GB of 8-channel 32-bit samples
    const uint64_t bytes = frames * f.BlockAlign();
    ASSERT_GT(bytes, uint64_t{0xFFFFFFFF});
    const std::vector<uint8_t> header = Play::WavHeader(f, 0, bytes, Play::WavLayout::Rf64);
    const std::vector<uint8_t> room = Play::WavHeader(f, 0, std::nullopt, Play::WavLayout::RiffWithRoom);
    EXPECT_EQ(header.size(), room.size()) << "the header cannot be rewritten in place";
    const std::string path = dir.File("long.wav");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(header.size() + bytes)), 0);
    ::close(fd);
    EXPECT_EQ(Probe(dir, path), "48000 8 " + std::to_string(frames));
}

}  // namespace
}  // namespace Kestro::Testing
