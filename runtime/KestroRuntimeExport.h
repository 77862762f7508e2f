#pragma once
// Symbols of the runtime library that hosts and plugins link against.
#define KESTRO_RUNTIME_API __attribute__((visibility("default")))
