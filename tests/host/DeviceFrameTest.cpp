// The plugin as a host uses it: loaded at run time, its one entry point found
// by its C++ name, a device made and taken apart; the dynamic symbol table
// holds nothing else; and the failing construction (a build of the same
// sources whose sound library cannot be made) reaches the host as a
// DeviceAudioError, caught by type across the library boundary, leaving
// nothing allocated and the SDL session at zero devices.
//
// Only the installed headers are included, as a host would.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "Player/Renderers/AudioRendererSDL/DeviceAudioError.h"
#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "runtime/SDLManager.h"
#include "tests/support/RunProgram.h"
#include "tests/support/SharedLibrary.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPlatform.h"

// Live allocations through the global operator new, over the whole process
// (the plugin's allocations come here too). Sanitizer builds keep their own
// allocator, and their leak check covers the same ground. On Windows a
// program's operator new serves only the program itself: each DLL keeps the
// C++ run time's, so the count would miss the plugin.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
#define KESTRO_COUNT_ALLOCATIONS 0
#else
#define KESTRO_COUNT_ALLOCATIONS 1
// The replacements below pair malloc with free themselves; GCC sees only the
// inlined new/delete pairs and would warn about each.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> liveAllocations{0};
}
void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    ++liveAllocations;
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    --liveAllocations;
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using Kestro::Testing::RunProgram;
using Kestro::Testing::RunResult;
using Kestro::Testing::TempDir;

// A loaded plugin; unloaded when it goes.
class Plugin : public Testing::SharedLibrary {
public:
    using SharedLibrary::SharedLibrary;
    CreateAudioOutputDeviceFn Entry() const {
        return reinterpret_cast<CreateAudioOutputDeviceFn>(Symbol(kCreateAudioOutputDeviceSymbol));
    }
};

class DeviceFrameTest : public ::testing::Test {
protected:
    // The dummy driver plays nowhere; read when the first device starts SDL.
    static void SetUpTestSuite() { Testing::SetEnv("SDL_AUDIODRIVER", "dummy"); }
    void TearDown() override { EXPECT_EQ(SDLManager::Get().GetAudioDeviceCount(), 0); }
};

TEST_F(DeviceFrameTest, HostLoadsThePluginMakesADeviceAndTakesItApart) {
    Plugin plugin(KESTRO_PLUGIN_PATH);
    ASSERT_TRUE(plugin.Loaded()) << plugin.Error();
    const CreateAudioOutputDeviceFn create = plugin.Entry();
    ASSERT_NE(create, nullptr) << "no " << kCreateAudioOutputDeviceSymbol << " in the plugin";

    boost::intrusive_ptr<IAudioOutputDevice> device = create();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetRefCount(), 1u);
    EXPECT_EQ(SDLManager::Get().GetAudioDeviceCount(), 1);

    // Each call hands out one new reference on the one renderer (the device
    // holds the first).
    boost::intrusive_ptr<IAudioRenderer> renderer = device->GetRenderer();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->GetRefCount(), 2u);
    boost::intrusive_ptr<IAudioRendererControl> control = device->GetRendererControl();
    ASSERT_TRUE(control);
    EXPECT_EQ(renderer->GetRefCount(), 3u);
    EXPECT_EQ(control->GetRefCount(), 3u);
    EXPECT_EQ(dynamic_cast<const void*>(renderer.get()), dynamic_cast<const void*>(control.get()))
        << "both interfaces must lead to the same renderer";
    EXPECT_EQ(device->GetRefCount(), 1u);

    // Releasing the device leaves the renderer usable through what the host holds.
    device.reset();
    EXPECT_EQ(renderer->GetRefCount(), 2u);
    EXPECT_EQ(SDLManager::Get().GetAudioDeviceCount(), 1);

    EXPECT_EQ(control->GetVolume(), 100);
    struct {
        int32_t set;
        int32_t read;
    } const volumes[] = {{150, 150}, {-5, -5}, {0, 0}, {37, 37}, {100, 100}};
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.set);
        control->SetVolume(v.set);
        EXPECT_EQ(control->GetVolume(), v.read) << "the volume is stored as given";
    }

    EXPECT_EQ(renderer->GetPosition(), 0);
    EXPECT_FALSE(renderer->IsPlaying());
    renderer->Seek(5000000);
    EXPECT_EQ(renderer->GetPosition(), 5000000);

    // Without a stream there is nothing to start.
    EXPECT_TRUE(renderer->Play());
    EXPECT_FALSE(renderer->IsPlaying());
    renderer->Pause();
    EXPECT_FALSE(renderer->IsPlaying());
    EXPECT_EQ(renderer->GetPosition(), 5000000);
    EXPECT_FALSE(renderer->Open(nullptr, nullptr));

    control.reset();
    EXPECT_EQ(renderer->GetRefCount(), 1u);
    renderer.reset();  // the last reference: the renderer goes, and tells the session
    EXPECT_EQ(SDLManager::Get().GetAudioDeviceCount(), 0);
}

TEST_F(DeviceFrameTest, DevicesAreIndependent) {
    Plugin plugin(KESTRO_PLUGIN_PATH);
    ASSERT_TRUE(plugin.Loaded()) << plugin.Error();
    boost::intrusive_ptr<IAudioOutputDevice> first = plugin.Entry()();
    boost::intrusive_ptr<IAudioOutputDevice> second = plugin.Entry()();
    EXPECT_EQ(SDLManager::Get().GetAudioDeviceCount(), 2);
    EXPECT_NE(dynamic_cast<const void*>(first->GetRenderer().get()),
              dynamic_cast<const void*>(second->GetRenderer().get()));
    first->GetRendererControl()->SetVolume(20);
    EXPECT_EQ(second->GetRendererControl()->GetVolume(), 100);
    first.reset();
    EXPECT_EQ(SDLManager::Get().GetAudioDeviceCount(), 1);
    second.reset();
}

// A host may unload the library right after its last release: from the
// first device on it stays loaded, so that nothing of it still running (an
// end notice, the device's worker, SDL's audio thread) loses its code.
TEST_F(DeviceFrameTest, TheLibraryStaysLoadedOnceItHasMadeADevice) {
    for (const char* path : {KESTRO_PLUGIN_PATH, KESTRO_NO_SOUND_PLUGIN_PATH}) {
        SCOPED_TRACE(path);
        {
            Plugin plugin(path);
            ASSERT_TRUE(plugin.Loaded()) << plugin.Error();
            try {
                plugin.Entry()();
            } catch (const DeviceAudioError&) {
            }
        }
        EXPECT_TRUE(Testing::SharedLibrary::IsLoaded(path)) << "the host's unload took the library away";
    }
}

// The export table of a Windows DLL is checked outside the program, with
// objdump (PluginExports.cmake): Wine cannot run the Linux tools.
#if !defined(_WIN32)
// Defined dynamic symbols of a shared library, as `nm -D --defined-only` lists them.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    TempDir dir;
    const RunResult nm =
        RunProgram(dir, {KESTRO_NM, "-D", "--defined-only", path}, {}, std::chrono::seconds(30));
    EXPECT_TRUE(nm.Exited(0)) << KESTRO_NM << ": " << nm.Describe();
    std::set<std::string> names;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);) {
        // "<address> <type> <name>"
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) names.insert(name);
    }
    return names;
}

TEST_F(DeviceFrameTest, PluginExportsOnlyCreateAudioOutputDevice) {
    for (const char* path : {KESTRO_PLUGIN_PATH, KESTRO_NO_SOUND_PLUGIN_PATH}) {
        SCOPED_TRACE(path);
        const std::set<std::string> names = DefinedDynamicSymbols(path);
        EXPECT_EQ(names, std::set<std::string>{kCreateAudioOutputDeviceSymbol});
    }
}
#endif

// Catches the failing construction as `Base`; the error is checked through
// the most derived type after that.
template <typename Base>
bool CaughtAs(CreateAudioOutputDeviceFn create) {
    try {
        boost::intrusive_ptr<IAudioOutputDevice> device = create();
    } catch (const Base&) {
        return true;
    } catch (...) {
        ADD_FAILURE() << "caught, but not as the expected base";
    }
    return false;
}

TEST_F(DeviceFrameTest, NoSoundLibraryRaisesDeviceAudioErrorAcrossTheBoundary) {
    Plugin plugin(KESTRO_NO_SOUND_PLUGIN_PATH);
    ASSERT_TRUE(plugin.Loaded()) << plugin.Error();
    const CreateAudioOutputDeviceFn create = plugin.Entry();
    ASSERT_NE(create, nullptr);

    EXPECT_TRUE(CaughtAs<DeviceAudioError>(create));
    EXPECT_TRUE(CaughtAs<PlayerException>(create));
    EXPECT_TRUE(CaughtAs<Proc::ProcException>(create));
    EXPECT_TRUE(CaughtAs<Kestro::Exception>(create));
    EXPECT_TRUE(CaughtAs<std::exception>(create));
    EXPECT_TRUE(CaughtAs<boost::exception>(create));
    EXPECT_EQ(SDLManager::Get().GetAudioDeviceCount(), 0) << "the failed device must not stay counted";

    try {
        create();
        FAIL() << "no error";
    } catch (const DeviceAudioError& error) {
        const std::string* description = boost::get_error_info<DescriptionInfo>(error);
        const std::string* method = boost::get_error_info<PlayerException::MethodNameInfo>(error);
        const std::string* stack = boost::get_error_info<CallStackInfo>(error);
        ASSERT_NE(description, nullptr);
        ASSERT_NE(method, nullptr);
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(*description, "CreateSoundLib FAILED");
        EXPECT_EQ(*method, "AudioRendererSDL::AudioRendererSDL()");
        EXPECT_FALSE(stack->empty());

        const char* const* file = boost::get_error_info<boost::throw_file>(error);
        const char* const* function = boost::get_error_info<boost::throw_function>(error);
        const int* line = boost::get_error_info<boost::throw_line>(error);
        ASSERT_NE(file, nullptr);
        ASSERT_NE(function, nullptr);
        ASSERT_NE(line, nullptr);
        EXPECT_NE(std::string(*file).find("Player/Renderers/AudioRendererSDL/AudioRendererSDL.cpp"),
                  std::string::npos)
            << *file;
        EXPECT_NE(std::string(*function).find("AudioRendererSDL::AudioRendererSDL("), std::string::npos)
            << *function;
        EXPECT_GT(*line, 0);

        // No message of its own: the standard library's default text.
        EXPECT_STREQ(error.what(), std::exception().what());
        const std::string diagnostic = boost::diagnostic_information(error);
        EXPECT_NE(diagnostic.find("CreateSoundLib FAILED"), std::string::npos) << diagnostic;
    }
    EXPECT_EQ(SDLManager::Get().GetAudioDeviceCount(), 0);
}

#if KESTRO_COUNT_ALLOCATIONS
TEST_F(DeviceFrameTest, FailedConstructionLeavesNothingAllocated) {
    Plugin plugin(KESTRO_NO_SOUND_PLUGIN_PATH);
    ASSERT_TRUE(plugin.Loaded()) << plugin.Error();
    const CreateAudioOutputDeviceFn create = plugin.Entry();
    ASSERT_NE(create, nullptr);
    auto attempt = [&] {
        try {
            create();
        } catch (const DeviceAudioError&) {
        }
    };
    attempt();  // first-use allocations of the runtimes (SDL, Boost) happen here
    const long before = liveAllocations.load();
    for (int i = 0; i < 3; ++i) attempt();
    EXPECT_EQ(liveAllocations.load(), before);

    // The counter does see the plugin's allocations.
    Plugin real(KESTRO_PLUGIN_PATH);
    ASSERT_TRUE(real.Loaded());
    boost::intrusive_ptr<IAudioOutputDevice> device = real.Entry()();
    EXPECT_GT(liveAllocations.load(), before);
    device.reset();
}
#endif

}  // namespace
