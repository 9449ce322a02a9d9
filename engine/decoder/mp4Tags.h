#pragma once
// The decoder's view of the MP4 reader's tags (see mp4Tags.cpp). Decoder-internal.
namespace Fulgor {

struct decoderInternals;

// For an MP4 source (format AAC): copies the reader's tags into the decoder's tag state, sets
// `parsed` and returns true; false for any other source.
bool takeOverMp4Tags(decoderInternals* d);
// The stems description of a stems file (five tracks), or null.
const char* mp4StemsJSON(decoderInternals* d);

}  // namespace Fulgor
