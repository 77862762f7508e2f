// Replays every input of the committed fuzz corpus through the fuzz target,
// so that a plain build (and the sanitizer builds) checks what the fuzzer
// once found or was seeded with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/Watchdog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> CorpusFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(KESTRO_FUZZ_CORPUS))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzCorpus, EveryInputRunsCleanly) {
    const std::vector<std::filesystem::path> files = CorpusFiles();
    ASSERT_FALSE(files.empty()) << "no corpus in " << KESTRO_FUZZ_CORPUS;
    // An input that hangs aborts the run with its name instead of waiting
    // for ctest's timeout.
    Kestro::Testing::Watchdog dog("fuzz corpus",
                                  Kestro::Testing::Watchdog::LimitFromEnv(std::chrono::seconds(20)));
    Kestro::Testing::Watchdog::Slot& slot = dog.Register("replay");
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        dog.SetContext("fuzz corpus input " + file.filename().string());
        Kestro::Testing::Watchdog::Call call(slot, "LLVMFuzzerTestOneInput");
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        // A broken promise traps inside; here only the result is left to see.
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
    std::printf("%zu corpus inputs replayed\n", files.size());
}

}  // namespace
