#pragma once
// Stream playback. Safe to call from any number of host threads.
#include <cstdint>

#include "runtime/IAudioFrameSource.h"
#include "runtime/IPlaybackEndListener.h"
#include "runtime/IRefCountable.h"

namespace Kestro::Player {

class IAudioRenderer : public virtual IRefCountable {
public:
    // Attaches the host's source and listener (no reference is taken: keep
    // both alive while the renderer may call them) and prepares a stopped
    // one-second buffer in the format of the source's first frame. True when
    // ready to play.
    //
    // The end listener is called on the renderer's own thread, with no lock
    // of the renderer held and with a reference of its own on the renderer,
    // so it may call back into the renderer or release the last reference.
    // Because of that reference, a notice under way may outlive the host's
    // last Release: the renderer is then destroyed when OnPlaybackEnd
    // returns, on that thread. A host must not free its listener (or its
    // source) until a notice under way has returned.
    //
    // The source's GetNextFrame is called on the thread of Open for the
    // first frame, and after that only on the renderer's own thread: Play
    // and Seek hand the writing of the ring to it and wait for it, at most
    // 2 s (a source slower than that makes them return first; playback then
    // starts once it is done). The renderer never has two calls into the
    // source, or into the listener, under way at once, on any threads (but
    // for one the host makes it make from inside another, on that thread:
    // an Open inside GetNextFrame), and holds none of its locks during them.
    // A call may call back into the renderer: Open the next file (a host
    // chaining files), Pause, Play, Seek, or release the last reference;
    // none of these waits for the call it is made from. The refill under way then takes nothing more from
    // the source and touches nothing of the new stream; a renderer released
    // inside the call is destroyed once the call and the refill around it
    // are over (inside Open's call: when Open returns). The frame returned
    // from a call during which the host opened another stream is not played;
    // after a Seek made inside the call, the frame returned is the new
    // position's next (after any the Seek took), and playback goes on from
    // there.
    virtual bool Open(IAudioFrameSource* source, IPlaybackEndListener* listener) = 0;
    // Starts playback, or resumes it after Pause. Always true.
    virtual bool Play() = 0;
    // Stops playback where it is. Once Pause returns, no new call into the
    // source begins until Play (or Open). A call already under way on
    // another thread is waited for, at most 2 s: a slower one may still be
    // under way when Pause returns, and is the only call made after it.
    virtual void Pause() = 0;
    virtual bool IsPlaying() = 0;
    // Drops the buffered stream and counts the clock from `time` (microseconds).
    // Repositioning the source is the host's business.
    virtual void Seek(int64_t time) = 0;
    // Playback position in microseconds.
    virtual int64_t GetPosition() = 0;
    // True while the sound device is lost (its sound server went away) and
    // the renderer waits for it to come back: it asks for it again every
    // half second, and goes on where the sound broke off once it has it.
    // SDL 2 has one device per process: the Open of another renderer takes
    // it, and this renderer is then lost from that moment until the device
    // is free again (the other renderer released, or its format refused).
    // Meanwhile nothing is used up unheard: the position stands still,
    // IsPlaying stays true, and every other call works as always, without
    // waiting for the device. The last slot, after those of older hosts.
    virtual bool IsDeviceLost() = 0;

protected:
    ~IAudioRenderer() override = default;
};

}  // namespace Kestro::Player
