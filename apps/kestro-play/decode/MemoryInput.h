#pragma once
// A file held in memory, read by FFmpeg's demuxers through an AVIO context of
// its own: each Context() reads from the first byte, as opening a file does.
// Not thread-safe; the context lives as long as this object and is the only
// reader of its bytes.
#include <cstdint>
#include <memory>
#include <vector>

struct AVIOContext;

namespace Kestro::Play {

class MemoryInput {
public:
    explicit MemoryInput(std::shared_ptr<const std::vector<uint8_t>> bytes);
    ~MemoryInput();
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;

    // A seekable reading context at the first byte; throws std::bad_alloc.
    AVIOContext* Context();

private:
    static int Read(void* opaque, uint8_t* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    std::shared_ptr<const std::vector<uint8_t>> bytes;
    size_t position = 0;             // the next byte Read hands out
    AVIOContext* context = nullptr;  // owned, with its buffer
};

}  // namespace Kestro::Play
