#pragma once
// A watchdog for tests that drive the library from several threads: each
// thread marks the call it is in, and when one call lasts longer than the
// limit the watchdog prints the context (the seed), every thread's last call,
// and aborts the process. A hung call cannot be undone from inside the
// process; aborting names the culprit instead of waiting for ctest's timeout.
//
//   Watchdog dog("seed=42", Watchdog::LimitFromEnv(std::chrono::seconds(20)));
//   Watchdog::Slot& me = dog.Register("host-1");
//   { Watchdog::Call c(me, "Pause"); renderer->Pause(); }
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace Kestro::Testing {

class Watchdog {
public:
    struct Slot {
        std::string name;
        std::atomic<const char*> call{"(none yet)"};  // the call in progress, or the last one
        std::atomic<int64_t> sinceNs{0};              // start of the call in progress; 0 when in none
        std::atomic<uint64_t> calls{0};               // calls finished
    };

    // Marks `slot` as inside `what` for the scope's life. `what` must be a literal.
    class Call {
    public:
        Call(Slot& s, const char* what) : slot(s) {
            slot.call.store(what);
            slot.sinceNs.store(Now());
        }
        ~Call() {
            slot.sinceNs.store(0);
            slot.calls.fetch_add(1);
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        Slot& slot;
    };

    // KESTRO_WATCHDOG_SECONDS overrides the limit (slow sanitizer runs).
    static std::chrono::milliseconds LimitFromEnv(std::chrono::milliseconds fallback) {
        const char* v = std::getenv("KESTRO_WATCHDOG_SECONDS");
        if (v && std::atoi(v) > 0) return std::chrono::seconds(std::atoi(v));
        return fallback;
    }

    Watchdog(std::string context, std::chrono::milliseconds limitPerCall)
        : limit(limitPerCall), contextText(std::move(context)), monitor([this] { Run(); }) {}

    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        monitor.join();
    }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Slots keep their address for the watchdog's life.
    Slot& Register(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        slots.emplace_back();
        slots.back().name = name;
        return slots.back();
    }

    void SetContext(const std::string& context) {
        std::lock_guard<std::mutex> lock(mutex);
        contextText = context;
    }

    static int64_t Now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        // Each pass ends after 50 ms or at the destructor's notice.
        while (!wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop; })) {
            const int64_t now = Now();
            for (const Slot& s : slots) {
                const int64_t since = s.sinceNs.load();
                if (since != 0 && now - since > std::chrono::nanoseconds(limit).count()) Bark(s, now);
            }
        }
    }

    // Called with `mutex` held; never returns.
    void Bark(const Slot& stuck, int64_t now) {
        std::fprintf(stderr, "WATCHDOG: %s: thread %s has been in %s for %lld ms (limit %lld ms)\n",
                     contextText.c_str(), stuck.name.c_str(), stuck.call.load(),
                     static_cast<long long>((now - stuck.sinceNs.load()) / 1000000),
                     static_cast<long long>(limit.count()));
        for (const Slot& s : slots) {
            const int64_t since = s.sinceNs.load();
            std::fprintf(stderr, "WATCHDOG:   %-12s %s %s%s, %llu calls done\n", s.name.c_str(),
                         since ? "in" : "last", s.call.load(),
                         since ? (" for " + std::to_string((now - since) / 1000000) + " ms").c_str() : "",
                         static_cast<unsigned long long>(s.calls.load()));
        }
        std::fflush(stderr);
        std::abort();
    }

    const std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;        // guarded by mutex
    std::string contextText;  // guarded by mutex
    std::deque<Slot> slots;   // guarded by mutex (the slots' fields are atomics)
    std::thread monitor;      // last: starts after the fields above exist
};

}  // namespace Kestro::Testing
