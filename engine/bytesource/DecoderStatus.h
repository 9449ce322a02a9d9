#pragma once
// Result codes shared by the decoder front end, its byte readers and its codecs.
//
// Two families:
// - Decoder status codes (0, 7, 1000..1015): what Decoder::open and the readers' open return.
//   Decoder::statusCodeToString gives their texts; any other code (transfer codes 1..7, HTTP
//   statuses) is looked up in the HTTP client's table.
// - Decoder_Return (-10..-6): what musicCodec::seek and musicCodec::decode return.

namespace Fulgor {

namespace DecoderStatus {
constexpr int OK = 0;
constexpr int Buffering = 7;                // not enough data yet: open again later
constexpr int OutOfMemory = 1000;
constexpr int PathIsNull = 1001;
constexpr int SlowFileRead = 1002;          // quick open on a slow or size-unknown reader
constexpr int ID3VersionError = 1003;
constexpr int ID3ReadError = 1004;
constexpr int UnknownFileFormat = 1005;
constexpr int FileOpenError = 1006;
constexpr int FileLengthError = 1007;       // also: file too large for 32-bit offsets, empty in-memory file
constexpr int FileTooShort = 1008;
constexpr int AppleFileOpenError = 1009;
constexpr int AppleFileNoTracks = 1010;
constexpr int AppleFileParseError = 1011;
constexpr int OpenErrorNoPreload = 1012;
constexpr int OpenErrorWindow = 1013;       // local reader: mapped window cannot serve a range
constexpr int OpenErrorBuffer = 1014;       // local reader: read buffer cannot serve a range
constexpr int NoTempFolder = 1015;
}  // namespace DecoderStatus

// Result of musicCodec::seek and musicCodec::decode.
enum Decoder_Return : int {
    Decoder_EndOfFile = -10,
    Decoder_Success = -9,
    Decoder_Error = -8,
    Decoder_NotEnoughData = -7,   // the reader is still receiving data
    Decoder_NetworkFailure = -6,  // no built-in codec returns it; mapped like a network failure
};

// What Decoder::getFormat returns.
namespace DecoderFormat {
constexpr int MP3 = 0;
constexpr int AAC = 1;
constexpr int AIFF = 2;
constexpr int WAV = 3;       // also raw in-memory PCM
constexpr int Platform = 4;  // appleCodec
constexpr int HLS = 5;
}  // namespace DecoderFormat

// The position value that no seek target equals (a new decoder's position, and a codec's
// "unknown" new position after a failed seek).
constexpr int PositionUnknown = 2147483647;

}  // namespace Fulgor
