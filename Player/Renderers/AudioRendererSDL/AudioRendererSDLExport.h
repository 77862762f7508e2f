#pragma once
// The plugin's one exported function is marked with KESTRO_PLUGIN_API. On
// Windows the plugin DLL exports it (its build defines
// KESTRO_AUDIO_RENDERER_SDL_BUILD) and hosts that link the import library
// import it; elsewhere it is the one symbol of default visibility.
#if defined(_WIN32)
#if defined(KESTRO_AUDIO_RENDERER_SDL_BUILD)
#define KESTRO_PLUGIN_API __declspec(dllexport)
#else
#define KESTRO_PLUGIN_API __declspec(dllimport)
#endif
#else
#define KESTRO_PLUGIN_API __attribute__((visibility("default")))
#endif
