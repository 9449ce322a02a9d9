#pragma once
// The buffering side of the player's audio thread: the read list of decoded audio around the
// playback position, the cache slots that keep audio around remembered positions, the buffered
// test, repositioning, and the read and shadow requests with their responses.
//
// IMPLEMENTATION NOTES
// Only the audio thread runs these (the ...AUTHREADLCK ones while it holds the open lock).
// Audio crosses from the reading side as reference-counted pool buffers: appending an element to
// a list retains its buffers, clearing or trimming releases them, so nothing here allocates,
// frees or copies samples.
// A list spans the source frames [getPositionFrames(), getNextPositionFrames()); elements are
// added only where they touch the list, so every list is contiguous.
// At most one read request and one shadow request are outstanding per player; a busy provider
// refuses startRequest and the job is tried again after the next block.
#include <cstdint>

#include "player/playerState.h"

namespace Fulgor {

// Publishes a new duration and recomputes the read sizes.
void handleNewDurationAUTHREAD(processorInternals* in, int32_t frames, double ms);
// The list that buffers `frame` and the look-ahead from it in the playing direction (the frames
// after it forward, before it in reverse): the read list first, then the first cache slot, whose
// last use becomes now; or null.
AudiopointerList* positionBufferedAUTHREAD(processorInternals* in, int32_t frame);
// Moves the read position (folding it into a loop) and publishes it; false when the new position
// is not buffered (the read list is then empty and the next read job reads around it).
bool repositionReadListAUTHREADLCK(processorInternals* in, int32_t frame);
// Fills a cache slot from the read list at once, or queues a request for the shadow reader.
void cachePositionAUTHREADLCK(processorInternals* in, int32_t frame, uint8_t pointId, bool forJump);
// The slot to fill for a point id.
uint32_t getCachePointToWriteAUTHREAD(processorInternals* in, uint8_t pointId);
// Unlinks a request from the queue and marks it free.
void removeCacheRequestAUTHREAD(cachePositionRequest* request, processorInternals* in);
// Drops audio that lies beyond half a read window behind the position (ahead of it in reverse).
void trimReadListAUTHREAD(processorInternals* in);
// Publishes the position of playPositionFrames (display, ms, percentage, slip return).
void publishPositionAUTHREAD(processorInternals* in);

// Early in a block, before commands: take the read and the shadow provider's answers.
void takeReadResponseAUTHREAD(processorInternals* in);
void takeShadowResponseAUTHREAD(processorInternals* in);
// At the end of a block, after rendering: ask the read and the shadow provider for the next audio.
void makeReadJobAUTHREAD(processorInternals* in);
void makeShadowJobAUTHREAD(processorInternals* in);
// Feeds a running slip through the shadow provider, whose request the caller has started; true
// when it sent a request (the shadow job then serves no cache request in this block).
bool makeSlipJobAUTHREAD(processorInternals* in);
// After the jobs of a block: publishes for the reading threads when the next read and shadow
// requests are due (readingPace.h). `moved` is how many source frames the read position moved in
// the block.
void publishReadingPaceAUTHREAD(processorInternals* in, int64_t moved);

// Executes one drained command (playerCommandDispatch.cpp).
void executeCommandAUTHREADLCK(processorInternals* in, const playerCommand& command);

}  // namespace Fulgor
