#pragma once
// Symbols of the runtime library that hosts and plugins link against. On
// Windows the runtime DLL exports them and everyone else imports them; the
// runtime's own build defines KESTRO_RUNTIME_BUILD.
#if defined(_WIN32)
#if defined(KESTRO_RUNTIME_BUILD)
#define KESTRO_RUNTIME_API __declspec(dllexport)
#else
#define KESTRO_RUNTIME_API __declspec(dllimport)
#endif
#else
#define KESTRO_RUNTIME_API __attribute__((visibility("default")))
#endif
