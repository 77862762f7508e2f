/*
 * Marks which sample frames the device renders as silence, and later uses those marks to cut the
 * stream out of a device recording and write it as WAV. Annotate must have filled the runs at the
 * volume the recording was made with, since a quiet frame may be silent at one volume and not at
 * another. WriteStreamFromRecording adds up the runs first, because the header that WavHeader
 * builds holds sizes and goes out before the samples. It then walks the runs and the recording
 * side by side, counting silence on both. Whatever does not match ends in a PlayError.
 */
#include "FileRender.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Decoder.h"

namespace Kestro::Play {
namespace {

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatFloat = 3;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

uint16_t SdlFormatOf(uint32_t sampleType) {
    switch (sampleType) {
        case Player::kSampleTypeU8:
            return AUDIO_U8;
        case Player::kSampleTypeS16:
            return AUDIO_S16LSB;
        case Player::kSampleTypeS32:
            return AUDIO_S32LSB;
        default:
            return AUDIO_F32LSB;
    }
}

// Speaker positions in FFmpeg's default order for each channel count.
uint32_t DefaultMask(uint32_t channels) {
    // Indexed by channel count. Above 8 channels the mask is 0: no positions are claimed.
    static const uint32_t masks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return channels <= 8 ? masks[channels] : 0;
}

// Low byte first whatever the host's byte order, as WAV wants it: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
// Byte by byte: GCC 12 at -O3 misreads a range insert into a small vector
// as an overflow (-Wstringop-overflow).
void PutTag(std::vector<uint8_t>& v, const char* tag) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(tag[i]));
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Sample frames of the recording, one at a time, in big reads.
class FrameReader {
public:
    FrameReader(std::FILE* f, size_t frameBytes) : file(f), block(frameBytes), buffer(frameBytes * 16384) {}
    // The next whole frame, or null at the end.
    const uint8_t* Next() {
        // Less than a frame is left: the rest moves to the front and the next read continues
        // behind it, so a frame cut by the buffer's end comes out whole. This overwrites the
        // buffer, so a returned pointer holds only until the next call. An incomplete frame at the
        // end of the file is dropped.
        if (pos + block > filled) {
            const size_t rest = filled - pos;
            std::memmove(buffer.data(), buffer.data() + pos, rest);
            filled = rest + std::fread(buffer.data() + rest, 1, buffer.size() - rest, file);
            pos = 0;
            if (filled < block) return nullptr;
        }
        const uint8_t* frame = buffer.data() + pos;
        pos += block;
        return frame;
    }

private:
    std::FILE* file;
    size_t block;
    std::vector<uint8_t> buffer;
    size_t filled = 0;
    size_t pos = 0;
};

}  // namespace

DeviceSilence::DeviceSilence(const PcmFormat& f, int volume)
    : format(f),
      sdlFormat(SdlFormatOf(f.sampleType)),
      // The library's mix volume: floor(volume x SDL_MIX_MAXVOLUME / 100) on 0..100.
      mixVolume(std::clamp(volume, 0, 100) * SDL_MIX_MAXVOLUME / 100) {}

void DeviceSilence::Annotate(PcmFrame& frame) const {
    const std::vector<uint8_t>& bytes = frame.Bytes();
    const size_t block = format.BlockAlign();
    const uint8_t silence = format.SilenceByte();
    // The judgement is made on the mixed bytes, not the source: a 16-bit sample of 1 at volume 50
    // (mix volume 64 of 128) rounds to 0 and counts as silence.
    std::vector<uint8_t> mixed(bytes.size(), silence);
    if (!bytes.empty())
        SDL_MixAudioFormat(mixed.data(), bytes.data(), sdlFormat, static_cast<Uint32>(bytes.size()),
                           mixVolume);
    std::vector<SilenceRun>& runs = frame.Runs();
    runs.clear();
    for (size_t at = 0; at + block <= mixed.size(); at += block) {
        const bool silent = std::all_of(mixed.begin() + at, mixed.begin() + at + block,
                                        [silence](uint8_t b) { return b == silence; });
        // Neighbours of the same kind share a run, so runs alternate within one frame.
        if (!runs.empty() && runs.back().silent == silent)
            ++runs.back().frames;
        else
            runs.push_back(SilenceRun{silent, 1});
    }
}

std::vector<uint8_t> WavHeader(const PcmFormat& format, uint64_t channelMask, uint64_t dataBytes) {
    const bool isFloat = format.sampleType == Player::kSampleTypeF32;
    // More than two channels need a speaker mask, and integer samples over 16 bits need the
    // valid-bits field; only the extensible form has these.
    const bool extensible = format.channels > 2 || (!isFloat && format.bitsPerSample > 16);
    const uint32_t block = format.BlockAlign();
    const uint32_t frames = static_cast<uint32_t>(dataBytes / block);
    // A mask must name exactly as many speakers as there are channels, or the usual one replaces
    // it.
    if (channelMask == 0 || static_cast<uint32_t>(__builtin_popcountll(channelMask)) != format.channels)
        channelMask = DefaultMask(format.channels);

    std::vector<uint8_t> fmt;
    Put16(fmt, extensible ? kWaveFormatExtensible : (isFloat ? kWaveFormatFloat : kWaveFormatPcm));
    Put16(fmt, format.channels);
    Put32(fmt, format.sampleRate);
    Put32(fmt, format.sampleRate * block);
    Put16(fmt, block);
    Put16(fmt, format.bitsPerSample);
    if (extensible) {
        // Bytes that follow: 2 for valid bits, 4 for the mask, 16 for the GUID.
        Put16(fmt, 22);
        Put16(fmt, format.bitsPerSample);  // valid bits
        Put32(fmt, static_cast<uint32_t>(channelMask));
        // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: the format tag in the GUID's first field.
        Put32(fmt, isFloat ? kWaveFormatFloat : kWaveFormatPcm);
        static const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                         0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), tail, tail + 12);
    } else if (isFloat) {
        Put16(fmt, 0);  // cbSize: formats other than PCM carry one
    }

    std::vector<uint8_t> header;
    const uint64_t pad = dataBytes & 1;
    // Counts everything after the RIFF size field itself, including the pad byte, which the data
    // chunk's own size leaves out. For 1000 bytes of 16-bit stereo: 4 + 8 + 16 + 8 + 1000 = 1036.
    const uint64_t riff = 4 + 8 + fmt.size() + (isFloat ? 12 : 0) + 8 + dataBytes + pad;
    PutTag(header, "RIFF");
    Put32(header, static_cast<uint32_t>(riff));
    PutTag(header, "WAVE");
    PutTag(header, "fmt ");
    Put32(header, static_cast<uint32_t>(fmt.size()));
    header.insert(header.end(), fmt.begin(), fmt.end());
    if (isFloat) {
        // Non-PCM data needs its length in sample frames.
        PutTag(header, "fact");
        Put32(header, 4);
        Put32(header, frames);
    }
    PutTag(header, "data");
    Put32(header, static_cast<uint32_t>(dataBytes));
    return header;
}

void WriteStreamFromRecording(const std::string& recordingPath, const std::vector<SilenceRun>& runs,
                              const PcmFormat& format, uint64_t channelMask, const std::string& wavPath) {
    const size_t block = format.BlockAlign();
    uint64_t frames = 0;
    for (const SilenceRun& run : runs) frames += run.frames;
    const uint64_t dataBytes = frames * block;
    // WAV sizes are 32-bit. The 128 bytes held back cover the largest header made here (80 bytes)
    // and the pad.
    if (dataBytes > 0xFFFFFFFFull - 128)
        throw PlayError("cannot write " + wavPath + ": too long for a WAV file");

    File in(std::fopen(recordingPath.c_str(), "rb"));
    if (!in)
        throw PlayError("cannot read the device recording " + recordingPath + ": " + std::strerror(errno));
    File out(std::fopen(wavPath.c_str(), "wb"));
    if (!out) throw PlayError("cannot write " + wavPath + ": " + std::strerror(errno));

    const std::vector<uint8_t> header = WavHeader(format, channelMask, dataBytes);
    std::fwrite(header.data(), 1, header.size(), out.get());

    const std::vector<uint8_t> silentFrame(block, format.SilenceByte());
    auto isSilent = [&](const uint8_t* f) { return std::memcmp(f, silentFrame.data(), block) == 0; };
    FrameReader recording(in.get(), block);
    // Example: the stream has 2 silent frames, then sound; the recording has 5, then the same
    // sound. Owed is 2 and seen is 5, so the sound is accepted and the 3 extra frames are left
    // out.
    uint64_t silenceOwed = 0;  // silent frames of the stream since its last sounding frame
    uint64_t silenceSeen = 0;  // silent frames of the recording since the last one taken
    uint64_t written = 0;      // sample frames of the stream written so far
    for (const SilenceRun& run : runs) {
        if (run.silent) {
            // Written from the runs without reading the recording; whether it held this silence is
            // checked at the next sounding frame or at the end.
            for (uint64_t i = 0; i < run.frames; ++i) std::fwrite(silentFrame.data(), 1, block, out.get());
            silenceOwed += run.frames;
            written += run.frames;
            continue;
        }
        for (uint64_t i = 0; i < run.frames; ++i) {
            // Skips silence up to the next sounding frame, which must be the stream's next one.
            const uint8_t* f;
            while ((f = recording.Next()) != nullptr && isSilent(f)) ++silenceSeen;
            if (f == nullptr)
                throw PlayError("the device recording ends " + std::to_string(frames - written) +
                                " sample frames before the stream does");
            // More silence than owed is an insertion by the device; less means that part of the
            // stream is missing.
            if (silenceSeen < silenceOwed)
                throw PlayError("the device recording lacks silence the stream has, before sample frame " +
                                std::to_string(written));
            std::fwrite(f, 1, block, out.get());
            // Both counts start afresh, so surplus silence in one gap cannot make up for a lack in
            // a later one.
            silenceSeen = 0;
            silenceOwed = 0;
            ++written;
        }
    }
    // After the stream the device played nothing but silence.
    const uint8_t* f;
    while ((f = recording.Next()) != nullptr) {
        if (!isSilent(f)) throw PlayError("the device recording holds sound after the end of the stream");
        ++silenceSeen;
    }
    // Closing silence has no sounding frame after it to trigger the check above, so it is settled
    // here.
    if (silenceSeen < silenceOwed)
        throw PlayError("the device recording ends inside the stream's closing silence");
    // RIFF chunks are padded to an even length; the header has already counted this byte.
    if (dataBytes & 1) std::fputc(0, out.get());
    // A failed write leaves the stream's error flag set, so this one check covers the writes
    // above, once the buffer is flushed.
    if (std::fflush(out.get()) != 0 || std::ferror(out.get()))
        throw PlayError("cannot write " + wavPath + ": " + std::strerror(errno));
}

}  // namespace Kestro::Play
