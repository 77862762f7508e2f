// Writes the project's sample: four seconds of a C major chord (C4 E4 G4 C5),
// 16-bit stereo at 44 100 Hz, with soft edges, as a WAV file.
//   kestro-make-chord OUT.wav
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "output/WavHeader.h"

namespace {

void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.wav\n", argv[0]);
        return 2;
    }
    constexpr uint32_t kRate = 44100;
    constexpr uint32_t kFrames = kRate * 4;
    constexpr double kPi = 3.14159265358979323846;
    const double notes[] = {261.63, 329.63, 392.00, 523.25};
    const double fade = 0.05 * kRate;  // 50 ms in and out, so it starts and stops without a click

    std::vector<uint8_t> data;
    data.reserve(kFrames * 4);
    for (uint32_t i = 0; i < kFrames; ++i) {
        double left = 0.0;
        double right = 0.0;
        for (size_t n = 0; n < 4; ++n) {
            const double s = std::sin(2.0 * kPi * notes[n] * i / kRate);
            // Spread the notes a little across the two channels.
            left += s * (0.6 - 0.1 * static_cast<double>(n));
            right += s * (0.3 + 0.1 * static_cast<double>(n));
        }
        double gain = 0.2 * std::exp(-0.35 * i / kRate);
        gain *= std::fmin(1.0, std::fmin(i / fade, (kFrames - 1 - i) / fade));
        Put16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(left * gain * 32767.0))));
        Put16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(right * gain * 32767.0))));
    }

    Kestro::Play::PcmFormat format;  // 16-bit stereo
    format.sampleRate = kRate;
    std::vector<uint8_t> file = Kestro::Play::WavHeader(format, 0, uint64_t{data.size()});
    file.insert(file.end(), data.begin(), data.end());

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
