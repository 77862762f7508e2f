/*
 * Lets FFmpeg read a shared in-memory byte vector through callbacks. Context() builds an AVIO
 * context with this object as its opaque pointer, and FFmpeg then calls Read and Seek, which share
 * one position. A later Context() call frees the context handed out before it, so the earlier
 * pointer must not be used again.
 */
#include "decode/MemoryInput.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace Kestro::Play {
namespace {

constexpr int kBufferBytes = 4096;

}  // namespace

MemoryInput::MemoryInput(std::shared_ptr<const std::vector<uint8_t>> b) : bytes(std::move(b)) {}

MemoryInput::~MemoryInput() {
    // avio_context_free leaves the buffer alone, so it is freed first, and through context->buffer
    // because FFmpeg may have replaced the one allocated here.
    if (context != nullptr) av_freep(&context->buffer);
    avio_context_free(&context);
}

AVIOContext* MemoryInput::Context() {
    if (context != nullptr) av_freep(&context->buffer);
    avio_context_free(&context);
    position = 0;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer == nullptr) throw std::bad_alloc();
    context =
        avio_alloc_context(buffer, kBufferBytes, 0, this, &MemoryInput::Read, nullptr, &MemoryInput::Seek);
    if (context == nullptr) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    return context;
}

int MemoryInput::Read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<MemoryInput*>(opaque);
    // The clamp keeps the subtraction from wrapping after a seek past the end: with 10 bytes and
    // position 15, left is 10 - 10 = 0.
    const size_t left = self->bytes->size() - std::min(self->position, self->bytes->size());
    if (left == 0 || size <= 0) return AVERROR_EOF;
    const size_t n = std::min(left, static_cast<size_t>(size));
    std::memcpy(buffer, self->bytes->data() + self->position, n);
    self->position += n;
    return static_cast<int>(n);
}

int64_t MemoryInput::Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MemoryInput*>(opaque);
    const auto size = static_cast<int64_t>(self->bytes->size());
    // A size query, not a move: position stays.
    if (whence & AVSEEK_SIZE) return size;
    int64_t from;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            from = 0;
            break;
        case SEEK_CUR:
            from = static_cast<int64_t>(self->position);
            break;
        case SEEK_END:
            from = size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    // Past the end is allowed, as for a file: reads there find the end.
    int64_t target;
    // With 100 bytes, SEEK_END and -10 give 90; -101 gives -1 and is refused, position unchanged.
    if (__builtin_add_overflow(from, offset, &target) || target < 0) return AVERROR(EINVAL);
    self->position = static_cast<size_t>(target);
    return target;
}

}  // namespace Kestro::Play
