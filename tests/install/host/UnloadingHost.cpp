// A host that loads the plugin, plays, releases and unloads it, over and
// over, the way a host that holds a plugin only while it plays does.
//
//   unloading-host [--cycles N] [--thread] [--seconds S] [--plugin PATH]
//   unloading-host --hold DIR [--stay] [--plugin PATH]
//
// A cycle: load the library, make a device, play a stream of S seconds
// (default 0.05) to its end notice, drop the last reference while that notice
// is still under way (the listener lingers after it has said so) and unload
// the library at once. --thread runs each cycle on a thread of its own, which
// ends right after the unload. After the tenth cycle and after the last, the
// host reads what the process holds (memory; on Windows free thread-storage
// slots and the next handle's value, on Linux open files and threads) and
// prints the growth per cycle between the two; it fails when thread storage
// or handles grew, or memory grew by more than 16 KiB a cycle.
//
// --hold DIR: one cycle that plays a 30 s stream and, once DIR/release
// exists, releases and unloads, prints "released", then waits until
// DIR/continue exists and for its threads but the main one to end (the
// plugin's, which may still be closing the device), and exits. With --stay it
// keeps the library and returns from main at once after the release instead,
// printing "main returns at N" (the steady clock in ns) right before.
//
// Exits 0 when all went well, 1 with a line on standard error otherwise.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h.
#include <psapi.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include "HostFrame.h"
#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "tests/support/SharedLibrary.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using Clock = std::chrono::steady_clock;

using KestroHost::kChannels;
using KestroHost::kRate;
constexpr uint32_t kFrameSamples = 1024;
constexpr int kWarmCycles = 10;
// Sanitizer builds hold freed memory back (AddressSanitizer's quarantine):
// there the leak check at exit stands for the memory bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kMemoryPerCycleBound = 1e12;
#else
constexpr double kMemoryPerCycleBound = 16384;
#endif

// `total` sample frames, then nothing. Feeder thread (and Open's, Play's).
class Source : public IAudioFrameSource {
public:
    KESTRO_IMPLEMENT_REFCOUNT
    void Rewind(uint64_t frames) {
        total = frames;
        next = 0;
    }
    boost::intrusive_ptr<IAudioFrame> GetNextFrame() override {
        const uint64_t at = next.load();
        if (at >= total) return {};
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(kFrameSamples, total - at));
        next = at + count;
        std::vector<uint8_t> bytes(size_t{count} * kChannels * 2);
        for (size_t i = 0; i < bytes.size() / 2; ++i) {
            const auto v = static_cast<uint16_t>((at * kChannels + i) * 7 + 1);
            bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);  // little-endian
            bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        return boost::intrusive_ptr<IAudioFrame>(new KestroHost::HostFrame(bytes.data(), count));
    }

private:
    RefCountImpl refCount;
    std::atomic<uint64_t> total{0};
    std::atomic<uint64_t> next{0};
};

// Says the stream ended, then lingers: the host's last release (and the
// unload) comes while the notice is still under way.
class EndFlag : public IPlaybackEndListener {
public:
    KESTRO_IMPLEMENT_REFCOUNT
    void OnPlaybackEnd() override {
        inNotice = true;
        ended = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        inNotice = false;
    }
    std::atomic<bool> ended{false};
    std::atomic<bool> inNotice{false};

private:
    RefCountImpl refCount;
};

// What the process holds, for the growth over the cycles.
struct Holdings {
    double memory = 0;  // bytes: private (Windows) or resident (Linux)
    long tlsFree = 0;   // Windows: thread-storage slots TlsAlloc still gives
    long handles = 0;   // Windows: the next handle's value / 4; Linux: open files
    long threads = 0;   // Linux: threads of the process
};

#if defined(_WIN32)
Holdings Measure() {
    Holdings h;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                sizeof counters))
        h.memory = static_cast<double>(counters.WorkingSetSize);
    std::vector<DWORD> slots;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) slots.push_back(slot);
    for (DWORD slot : slots) TlsFree(slot);
    h.tlsFree = static_cast<long>(slots.size());
    // Handles are handed out from the lowest free slot: a leak moves it up.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    h.handles = static_cast<long>(reinterpret_cast<uintptr_t>(event) / 4);
    CloseHandle(event);
    return h;
}
#else
long Entries(const char* dir) {
    long n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}
Holdings Measure() {
    Holdings h;
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    h.memory = static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
    h.handles = Entries("/proc/self/fd");
    h.threads = Entries("/proc/self/task");
    return h;
}
#endif

long OtherThreads() {
#if defined(_WIN32)
    return 0;  // not counted on Windows
#else
    return Entries("/proc/self/task") - 1;
#endif
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Waits, bounded, for `done`; false when it never came.
template <typename Done>
bool WaitFor(Done done, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A library left loaded, as by a host that never unloads.
std::atomic<Kestro::Testing::SharedLibrary*> keptLibrary{nullptr};

// One cycle; "" when it went well. The host's source and listener outlive
// the cycle (a notice under way when the cycle ends is still using them).
std::string Cycle(const std::string& path, Source& source, EndFlag& end, double seconds,
                  const std::string& holdDir, bool unload = true) {
    if (!WaitFor([&] { return !end.inNotice; }, std::chrono::seconds(10)))
        return "an end notice never returned";
    source.Rewind(static_cast<uint64_t>(seconds * kRate));
    end.ended = false;
    // Unloaded when the cycle ends, after the last release; left loaded
    // when not to be unloaded, as by a host that never unloads.
    auto* library = new Kestro::Testing::SharedLibrary(path.c_str());
    struct Unloaded {
        Kestro::Testing::SharedLibrary* library;
        bool unload;
        ~Unloaded() {
            if (unload) delete library;
        }
    } unloaded{library, unload};
    if (!unload) keptLibrary = library;
    if (!library->Loaded()) return library->Error();
    const auto create =
        reinterpret_cast<CreateAudioOutputDeviceFn>(library->Symbol(kCreateAudioOutputDeviceSymbol));
    if (create == nullptr) return std::string(kCreateAudioOutputDeviceSymbol) + " is not exported";
    {
        boost::intrusive_ptr<IAudioRenderer> renderer;
        try {
            renderer = create()->GetRenderer();
        } catch (...) {
            return "no sound device";
        }
        if (!renderer->Open(&source, &end)) return "Open refused the stream";
        renderer->Play();
        if (!holdDir.empty()) {
            if (!WaitFor([&] { return Exists(holdDir + "/release"); }, std::chrono::seconds(60)))
                return "never told to release";
        } else if (!WaitFor([&] { return end.ended.load(); }, std::chrono::seconds(30))) {
            return "the stream never ended";
        }
    }  // the last release, while the end notice is still under way
    return "";
}

struct Options {
    int cycles = 200;
    bool thread = false;
    double seconds = 0.05;
    std::string plugin = KESTRO_PLUGIN_PATH;
    std::string holdDir;
    bool stay = false;
};

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--thread") {
            o.thread = true;
        } else if (arg == "--stay") {
            o.stay = true;
        } else if (i + 1 < argc && arg == "--cycles") {
            o.cycles = std::atoi(argv[++i]);
        } else if (i + 1 < argc && arg == "--seconds") {
            o.seconds = std::atof(argv[++i]);
        } else if (i + 1 < argc && arg == "--plugin") {
            o.plugin = argv[++i];
        } else if (i + 1 < argc && arg == "--hold") {
            o.holdDir = argv[++i];
        } else {
            return false;
        }
    }
    return o.cycles > kWarmCycles && o.seconds > 0;
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "unloading host: %s\n", why.c_str());
    return 1;
}

int Hold(const Options& o, Source& source, EndFlag& end) {
    const std::string error = Cycle(o.plugin, source, end, 30, o.holdDir, !o.stay);
    if (!error.empty()) return Fail(error);
    std::printf("released\n");
    std::fflush(stdout);
    if (o.stay) {
        std::printf("main returns at %lld\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                            .count()));
        std::fflush(stdout);
        return 0;
    }
    if (!WaitFor([&] { return Exists(o.holdDir + "/continue"); }, std::chrono::seconds(60)))
        return Fail("never told to go on");
    // The plugin's threads finish the device's close and end by themselves.
    if (!WaitFor([] { return OtherThreads() == 0; }, std::chrono::seconds(10)))
        return Fail(std::to_string(OtherThreads()) + " threads of the plugin never ended");
    std::printf("unloading host: the plugin's threads ended\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: unloading-host [--cycles N] [--thread] [--seconds S] [--plugin PATH]\n"
                     "       unloading-host --hold DIR [--stay] [--plugin PATH]\n");
        return 2;
    }
    // Static: a notice under way may outlive main's last look at them.
    static Source source;
    static EndFlag end;
    if (!o.holdDir.empty()) return Hold(o, source, end);

    Holdings warm;
    for (int cycle = 1; cycle <= o.cycles; ++cycle) {
        std::string error;
        if (o.thread) {
            std::thread([&] { error = Cycle(o.plugin, source, end, o.seconds, ""); }).join();
        } else {
            error = Cycle(o.plugin, source, end, o.seconds, "");
        }
        if (!error.empty()) return Fail("cycle " + std::to_string(cycle) + ": " + error);
        if (cycle == kWarmCycles) warm = Measure();
    }
    // The same look as after the warm cycles, once the last cycle's threads
    // have let go of their handles (threads end a while after their work).
    Holdings last = Measure();
    WaitFor(
        [&] {
            last = Measure();
            return last.handles - warm.handles <= 2 && last.tlsFree == warm.tlsFree;
        },
        std::chrono::seconds(3));
    const double cycles = o.cycles - kWarmCycles;
    const double memory = (last.memory - warm.memory) / cycles;
    const long tls = warm.tlsFree - last.tlsFree;
    const long handles = last.handles - warm.handles;
    std::printf(
        "unloading host: %d cycles%s; per cycle after the first %d: memory %+.0f bytes, "
        "thread-storage slots %+.3f, handles %+.3f, threads %+.3f\n",
        o.cycles, o.thread ? " on threads of their own" : "", kWarmCycles, memory, tls / cycles,
        handles / cycles, static_cast<double>(last.threads - warm.threads) / cycles);
    if (tls != 0) return Fail(std::to_string(tls) + " thread-storage slots lost");
    if (handles > 2) return Fail(std::to_string(handles) + " handles or files more");
    if (memory > kMemoryPerCycleBound) return Fail("memory grows with the cycles");
    std::printf("unloading host: passed\n");
    return 0;
}
