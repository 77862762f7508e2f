// Fuzz target: an input is a media file, decoded by kestro-play's Decoder
// from memory (corrupt files, streams whose rate, channels or sample format
// change midway). Whatever the file, the decoder must end (a hang is
// libFuzzer's -timeout), refuse it with a PlayError, or hand out whole sample
// frames of the one format it announced; an exact seek must land on the
// very samples a decode from the start gives there. A crash, a sanitizer
// report, a hang or a broken promise (a trap) is a finding.
//
// Built two ways, as the renderer's target: with clang's libFuzzer
// (KESTRO_FUZZ, scripts/run-fuzz.sh), and into a test that replays the
// committed corpus.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/Decoder.h"

namespace {

using Kestro::Play::Decoder;
using Kestro::Play::PcmFormat;
using Kestro::Play::PlayError;

// Output kept of one input: enough for every seed, small enough that an
// input costs milliseconds. A stream may decode to more; it is cut here.
constexpr size_t kMaxOutputBytes = 4u << 20;

// A promise broken: stop here, where the fuzzer and the sanitizer see it.
void Require(bool promise) {
    if (!promise) __builtin_trap();
}

bool SameFormat(const PcmFormat& a, const PcmFormat& b) {
    return a.sampleType == b.sampleType && a.bitsPerSample == b.bitsPerSample &&
           a.sampleRate == b.sampleRate && a.channels == b.channels;
}

// One of the four formats the plugin plays, with 1 to 8 channels.
void RequirePlayable(const PcmFormat& f) {
    static const uint32_t bits[] = {8, 16, 32, 32};
    Require(f.sampleType <= 3);
    Require(f.bitsPerSample == bits[f.sampleType]);
    Require(f.channels >= 1 && f.channels <= 8);
    Require(f.sampleRate > 0);
}

// Decodes on from where the decoder stands, up to `limit` bytes: every run
// is whole sample frames of the announced format and follows the one before.
std::vector<uint8_t> DecodeOn(Decoder& decoder, int64_t firstExpected, size_t limit) {
    const PcmFormat format = decoder.Format();
    const size_t block = format.BlockAlign();
    std::vector<uint8_t> out;
    std::vector<uint8_t> run;
    int64_t next = firstExpected;
    while (out.size() < limit) {
        run.clear();
        int64_t first = -1;
        if (!decoder.Next(run, first)) break;
        Require(!run.empty());
        Require(run.size() % block == 0);
        Require(first == next);
        Require(SameFormat(decoder.Format(), format));
        next += static_cast<int64_t>(run.size() / block);
        out.insert(out.end(), run.begin(), run.end());
    }
    return out;
}

// A sample to seek to, chosen by the input's own bytes so that a run repeats.
int64_t SeekTarget(const uint8_t* data, size_t size, int64_t samples) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return samples > 0 ? static_cast<int64_t>(h % static_cast<uint64_t>(samples)) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    std::unique_ptr<Decoder> decoder;
    try {
        decoder = std::make_unique<Decoder>("input", bytes);
    } catch (const PlayError&) {
        return 0;  // refused with a message: what a bad file should get
    }
    const PcmFormat format = decoder->Format();
    RequirePlayable(format);
    const size_t block = format.BlockAlign();

    try {
        const std::vector<uint8_t> whole = DecodeOn(*decoder, 0, kMaxOutputBytes);
        const int64_t samples = static_cast<int64_t>(whole.size() / block);
        // Only a stream decoded to its end says where its samples are: a cut
        // one could seek past what was kept.
        if (whole.size() >= kMaxOutputBytes || samples == 0) return 0;
        const int64_t target = SeekTarget(data, size, samples);
        decoder->SeekToSample(target, Kestro::Play::SeekMode::FullDecode);
        const std::vector<uint8_t> rest = DecodeOn(*decoder, target, kMaxOutputBytes);
        const size_t from = static_cast<size_t>(target) * block;
        Require(rest.size() == whole.size() - from);
        Require(std::memcmp(rest.data(), whole.data() + from, rest.size()) == 0);
        // And an inexact one still hands out whole frames of the format.
        decoder->SeekToSample(samples / 2, Kestro::Play::SeekMode::Near);
        std::vector<uint8_t> run;
        int64_t first = -1;
        if (decoder->Next(run, first)) Require(run.size() % block == 0 && first >= 0);
    } catch (const PlayError&) {
        // A converter that cannot be set up for a format met midway ends the
        // stream with a message.
    }
    return 0;
}
