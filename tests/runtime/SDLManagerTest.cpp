/*
 * Checks that SDLManager starts SDL's audio with the first device and shuts it down with the last.
 * The tests share the one manager of the process, so those that count devices begin by asserting a
 * count of zero and bring it back to zero at the end.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/SDLManager.h"

namespace {

using Kestro::Player::SDLManager;

TEST(SDLManager, OneManagerPerProcess) { EXPECT_EQ(&SDLManager::Get(), &SDLManager::Get()); }

TEST(SDLManager, AudioRunsFromTheFirstDeviceToTheLast) {
    SDLManager& manager = SDLManager::Get();
    ASSERT_EQ(manager.GetAudioDeviceCount(), 0);
    manager.OnAudioDeviceCreate();
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u) << SDL_GetError();
    // From here the count goes 2, 1, 0: audio must survive the step to 1 and stop at the step to
    // 0.
    manager.OnAudioDeviceCreate();
    manager.OnAudioDeviceDestroy();
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "quit while a device still lives";
    manager.OnAudioDeviceDestroy();
    EXPECT_EQ(manager.GetAudioDeviceCount(), 0);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST(SDLManager, UnmatchedDestroyDoesNotDriveTheCountNegative) {
    SDLManager& manager = SDLManager::Get();
    ASSERT_EQ(manager.GetAudioDeviceCount(), 0);
    manager.OnAudioDeviceDestroy();
    EXPECT_EQ(manager.GetAudioDeviceCount(), 0);
    // If the unmatched destroy had left the count at -1, this create would only bring it to 0 and
    // the next check would fail.
    manager.OnAudioDeviceCreate();
    EXPECT_EQ(manager.GetAudioDeviceCount(), 1);
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    manager.OnAudioDeviceDestroy();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST(SDLManager, CountsStayExactUnderConcurrentCreateAndDestroy) {
    SDLManager& manager = SDLManager::Get();
    ASSERT_EQ(manager.GetAudioDeviceCount(), 0);
    manager.OnAudioDeviceCreate();  // held across the churn: SDL stays up
    constexpr int kThreads = 6, kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&manager] {
            // Each pass adds two devices and takes two away, so after 6 * 200 * 2 = 2400 creates
            // and as many destroys only the device held by the test is left.
            for (int i = 0; i < kRounds; ++i) {
                manager.OnAudioDeviceCreate();
                manager.OnAudioDeviceCreate();
                manager.OnAudioDeviceDestroy();
                manager.OnAudioDeviceDestroy();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(manager.GetAudioDeviceCount(), 1);
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    manager.OnAudioDeviceDestroy();
    EXPECT_EQ(manager.GetAudioDeviceCount(), 0);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

}  // namespace
