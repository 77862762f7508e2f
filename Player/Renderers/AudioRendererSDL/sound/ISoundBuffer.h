#pragma once
// A ring of interleaved PCM that plays in an endless loop from a play
// cursor while a writer fills it through Lock and Unlock. Status results are
// 0 for success and 1 for failure.
//
// Writer's contract: Lock a span, write all of it, Unlock it with exactly the
// address and length Lock stored; Lock spans in play order; to write the ring
// afresh, ClearLocks first.
#include <cstdint>

#include "runtime/IRefCountable.h"

namespace Kestro::Player {

// What a sound buffer calls on SDL's audio thread when its played count
// reaches a mark (ISoundBuffer::NoticeWhenPlayed). `call` must not block,
// allocate, throw or call the host.
struct PlayedNotice {
    void (*call)(void* context);
    void* context;
};

class ISoundBuffer : public virtual IRefCountable {
public:
    // Moves the cursor to `offset` if it lies inside the ring; regions untouched.
    virtual void SetCurrentPosition(uint32_t offset) = 0;
    // Volume on the scale 0 to 100; values outside play as 0 or 100. Always 0.
    virtual int32_t SetVolume(int32_t volume) = 0;
    // Starts playing from the cursor; the argument is not read. Always 0.
    virtual int32_t Play(uint32_t flags) = 0;
    // Stops: silence, with cursor and regions frozen.
    virtual void Stop() = 0;
    virtual bool IsPlaying() = 0;
    // Stores the cursor's byte offset; 1 for a null pointer.
    virtual int32_t GetCurrentPosition(uint32_t* position) = 0;
    // Reserves [offset, offset + bytes) for writing, after the callback has
    // played past any listed span that overlaps it. 1 for a null out-pointer,
    // a span outside the ring, or when the wait runs out of time.
    virtual int32_t Lock(uint32_t offset, uint32_t bytes, void** data, uint32_t* length) = 0;
    // Releases a span obtained from Lock, so the callback may play it. Always 0.
    virtual int32_t Unlock(void* data, uint32_t bytes) = 0;
    // Forgets every span, locked or written.
    virtual void ClearLocks() = 0;
    // Stores how many bytes of the ring the callback has played since the
    // buffer was made (silence written while stopped or waiting is not
    // counted); 1 for a null pointer. Nothing resets it: not
    // SetCurrentPosition, ClearLocks or Stop. Unlike the cursor it tells a
    // lap of the ring from no progress. Example, ring of 1000 bytes:
    // requests of 600 and 600 bytes leave the cursor at 200 and the count at
    // 1200.
    virtual int32_t GetPlayedBytes(uint64_t* played) = 0;
    // The notice to call (null: none); it must stay valid until replaced.
    // Takes effect between two callbacks: once this returns, no callback
    // calls the notice it replaced.
    virtual void SetPlayedNotice(const PlayedNotice* notice) = 0;
    // The notice is called once, right after the callback that brings the
    // played count to `played` or beyond (at once after the next callback if
    // it is there already); replaces an earlier mark. Any thread; never waits.
    virtual void NoticeWhenPlayed(uint64_t played) = 0;
    // The sound device was lost (its sound server went away): the buffer
    // plays silence, its cursor and played count stand still, until it is
    // reopened. The played notice is called once when the loss is found.
    virtual bool IsDeviceLost() = 0;
    // Queues an attempt to open the lost device again, with the same format,
    // off the caller's thread; does nothing while one is queued or the device
    // is not lost. Any thread; never waits.
    virtual void RequestReopen() = 0;

protected:
    ~ISoundBuffer() override = default;
};

}  // namespace Kestro::Player
