#pragma once
// Which half of the ring the feeder writes next, and when: from the sound
// buffer's played count (bytes the callback has taken from the ring, which
// only grows) and the halves written since the ring was last written afresh
// from half 0. Not thread-safe: the renderer holds it under clockMutex.
//
// Half k, counted from that rewrite (k = 0), lies at ring half k % 2 and is
// played over the played counts [start + k x half, start + (k + 1) x half),
// where start is the played count at the rewrite. Half k may replace half
// k - 2 once the callback has entered half k - 1, that is once it has played
// (k - 1) x half bytes since the rewrite. Worked through, halves of 88 200
// bytes, rewrite at played count 1 000:
//   after the rewrite (half 0 written)   half 1 is due at once (1 000);
//   after half 1                         half 2 (ring half 0) is due at 89 200;
//   after half 2                         half 3 is due at 177 400.
// A callback that plays faster than the feeder writes makes a half due as
// soon as the one before it is written; one that has played everything
// written waits at the start of the next half, unwritten (AllPlayed).
//
// It also keeps where the stream's bytes end: a half that the source ran dry
// in, 30 000 bytes into half 3 of the example, ends them at played count
// 1 000 + 3 x 88 200 + 30 000 = 295 600; once that has been played (and the
// source still had nothing at the fill after), the end is reached.
#include <cstdint>

namespace Kestro::Player {

class HalfSchedule {
public:
    // A stream with halves of `halfBytes` bytes (0: no stream). Nothing is
    // written, and a rewrite from half 0 is due.
    void Reset(uint32_t halfBytes);
    // The ring's contents no longer belong to the stream (after a Seek): a
    // rewrite from half 0 is due before anything is written.
    void Forget() { rewriteDue = true; }
    // The ring is about to be written afresh from half 0, with the callback
    // stopped at `played`.
    void Restart(uint64_t played);
    // The next half due has been written (its Lock succeeded): its first
    // `streamBytes` bytes came from the stream, and `drained` tells that the
    // source then had nothing more (the rest is silence).
    void Written(uint32_t streamBytes, bool drained);
    // The end has been told to the host; told again only at later fills that
    // bring nothing, or once new bytes have come and been played.
    void MarkEndTold() { endTold = true; }

    bool RewriteDue() const { return rewriteDue; }
    // The ring half (0 or 1) due to be written at `played`, or -1 when none
    // is due yet (or a rewrite is due).
    int32_t DueHalf(uint64_t played) const;
    // The played count at which the next half is due.
    uint64_t NextDueAt() const;
    // Everything written since the rewrite has been played at `played`: the
    // callback waits at the start of a half that is not written yet.
    bool AllPlayed(uint64_t played) const;
    // The source had nothing more at the last fill and every byte of the
    // stream written has been played at `played`; a stream that brought
    // nothing ends once the device has played past the rewrite, so that its
    // end is told at the device's pace (a listener may seek at each notice).
    bool EndReached(uint64_t played) const { return drained && played >= EndMark(); }
    bool EndWasTold() const { return endTold; }
    // The played count at which the feeder has work next: the next half due,
    // or, when it comes first and has not been told, the end of the stream.
    uint64_t NextWorkAt() const;
    // The ring half written last, or -1 when none since the rewrite.
    int32_t LastHalf() const;
    // Bytes from the rewrite up to `played` (0 before it).
    uint64_t PlayedSinceRestart(uint64_t played) const {
        return played > restartPlayed ? played - restartPlayed : 0;
    }
    uint64_t HalvesWritten() const { return halvesWritten; }
    uint32_t HalfBytes() const { return halfBytes; }

private:
    uint64_t EndMark() const { return streamEnd > restartPlayed ? streamEnd : restartPlayed + 1; }

    uint32_t halfBytes = 0;
    bool rewriteDue = true;
    uint64_t restartPlayed = 0;  // the played count at the rewrite
    uint64_t halvesWritten = 0;  // since the rewrite
    uint64_t streamEnd = 0;      // the played count just past the last stream byte written
    bool drained = false;        // the last fill found the source without frames
    bool endTold = false;
};

}  // namespace Kestro::Player
