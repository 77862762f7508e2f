// Blob tests ask for sizes that no allocator can give and expect an empty
// blob. The sanitizers' allocators abort on such requests unless told to
// return null as the ordinary allocator does; options given in the
// environment still apply on top of these.
extern "C" {
const char* __asan_default_options() { return "allocator_may_return_null=1"; }
const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
}
