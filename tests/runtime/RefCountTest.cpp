/*
 * Checks the reference count that RefCountImpl and KESTRO_IMPLEMENT_REFCOUNT give an object, first
 * through boost::intrusive_ptr and then with eight threads adding and releasing at once. Counted
 * reports its end in destroyed, which all tests here share, so each sets it to zero before making
 * an object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <thread>
#include <vector>

#include "runtime/IRefCountable.h"
#include "runtime/RefCountImpl.h"

namespace {

std::atomic<int> destroyed{0};

class Counted final : public Kestro::IRefCountable {
public:
    KESTRO_IMPLEMENT_REFCOUNT

private:
    // Private, so a test can neither delete a Counted directly nor make one a local variable.
    ~Counted() override { destroyed.fetch_add(1); }
    Kestro::RefCountImpl refCount;
};

TEST(RefCount, NewObjectStartsAtZeroAndIntrusivePointerTakesTheFirstReference) {
    destroyed = 0;
    Counted* raw = new Counted;
    EXPECT_EQ(raw->GetRefCount(), 0u);
    {
        boost::intrusive_ptr<Counted> first(raw);
        EXPECT_EQ(first->GetRefCount(), 1u);
        boost::intrusive_ptr<Counted> second = first;
        EXPECT_EQ(raw->GetRefCount(), 2u);
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefCount, ConcurrentAddAndReleaseLetExactlyOneCallerSeeZeroAndDestroyOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    destroyed = 0;
    Counted* object = new Counted;
    object->AddRef();  // the test's own reference, keeping it alive while the threads churn
    std::atomic<int> zeros{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Taken before ready goes up, so the count stands at 8 + 1 = 9 when the churn begins,
            // and the object outlives the test's own release.
            object->AddRef();  // this thread's last reference, released below
            ready.fetch_add(1);
            while (ready.load() < kThreads + 1) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                object->AddRef();
                // The thread still holds its first reference, so a zero here would be one too many
                // and would show in zeros.
                if (object->Release() == 0) zeros.fetch_add(1);
            }
            if (object->Release() == 0) zeros.fetch_add(1);
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    // Drop the test's reference while the others are at work.
    ready.fetch_add(1);
    if (object->Release() == 0) zeros.fetch_add(1);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(zeros.load(), 1);
    EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
