// see AacStreams.h
#include "AacStreams.h"

#include "AacDecodeLoop.h"
#include "decoder/aac/aacDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#ifdef FULGOR_BENCH_FAAD
#include <neaacdec.h>
#endif
#ifdef FULGOR_BENCH_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}
#endif

namespace fulgorbench {

namespace {

// Supplies ADTS streams from memory, from disk or from ffmpeg, walks their frame headers, and
// times our decoder and two optional peers over them. Generated and repeated streams share one map
// and therefore one set of names; the references handed out stay valid because a std::map does not
// move its elements on insertion. The benchmark bodies add up the audio decoded over all
// iterations and report it as a rate. Without a peer's build flag, stubs stand in that report
// failure.
std::map<std::string, std::vector<unsigned char>>& cache() {
    static std::map<std::string, std::vector<unsigned char>> streams;
    return streams;
}

// A file that cannot be opened gives the same empty result as an empty file; adtsStream takes both
// as "not made yet".
std::vector<unsigned char> slurp(const std::string& path) {
    std::vector<unsigned char> data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return data;
}

// Length of the ADTS frame at `p` (0 when no sync word or a truncated frame).
size_t adtsFrameLength(const unsigned char* p, size_t left) {
    // The mask 0xF6 checks the last sync bits and the two layer bits but ignores the MPEG version
    // and CRC bits, so 0xF1 and 0xF9 both pass.
    if (left < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;
    // The 13-bit length is spread over three bytes and includes the header: low bits 0 in p[3],
    // 0x20 in p[4] and 0x7F in p[5] give 256 + 3 = 259.
    const size_t length = (size_t(p[3] & 3) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
    // A result is either 0 or at least 7, so callers that stop on 0 always move forward and stay
    // inside the stream.
    return length >= 7 && length <= left ? length : 0;
}

}  // namespace

// Looks in memory, then for a file of an earlier run, and only then runs ffmpeg. Both lookups go
// by `name` alone, so changed arguments need a new name or the old stream is returned.
const std::vector<unsigned char>& adtsStream(const std::string& name, const std::string& ffmpegArguments) {
    auto known = cache().find(name);
    if (known != cache().end()) return known->second;
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fulgor_bench_" + name + ".aac";
    std::vector<unsigned char> data = slurp(path);
    if (data.empty()) {
        // The arguments go to the shell as they are, so the caller must quote any paths inside
        // them.
        const std::string command = "ffmpeg -v error -y " + ffmpegArguments + " -f adts '" + path + "'";
        if (std::system(command.c_str()) == 0) data = slurp(path);
    }
    // A failure is stored too: the empty stream is returned for this name from then on, without
    // running ffmpeg again in this process.
    return cache()[name] = std::move(data);
}

// Walks the frame headers and stops at the first invalid or truncated one. At 24 kHz a frame
// counts 1024 / 24000 s, about 42.7 ms; SBR doubles both samples and rate, so that duration also
// holds for the output.
double adtsSeconds(const std::vector<unsigned char>& stream) {
    static constexpr int rates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                      16000, 12000, 11025, 8000,  7350,  0,     0,     0};
    double seconds = 0;
    size_t position = 0;
    while (position < stream.size()) {
        const size_t length = adtsFrameLength(stream.data() + position, stream.size() - position);
        if (length == 0) break;
        // The rate index is in bits 2 to 5 of the third byte: 0x58 gives 6, which is 24000.
        // Indexes with rate 0 add no time, but the walk goes on.
        const int rate = rates[(stream[position + 2] >> 2) & 15];
        if (rate > 0) seconds += 1024.0 / rate;
        position += length;
    }
    return seconds;
}

// A hit ignores `stream` and `copies`, so the name must tell the copies apart, as the caller's "x"
// plus count does. `copies` must not be negative, since it is converted to size_t for the
// reservation.
const std::vector<unsigned char>& repeatedStream(const std::string& name, const std::vector<unsigned char>& stream,
                                                 int copies) {
    auto known = cache().find(name);
    if (known != cache().end()) return known->second;
    std::vector<unsigned char> data;
    data.reserve(stream.size() * size_t(copies));
    for (int i = 0; i < copies; ++i) data.insert(data.end(), stream.begin(), stream.end());
    return cache()[name] = std::move(data);
}

#ifdef FULGOR_BENCH_FAAD
bool haveLibfaad() { return true; }

// Opens and closes a decoder in each pass, so its setup is part of the measured time.
PeerPass decodeWithLibfaad(const std::vector<unsigned char>& stream) {
    PeerPass pass;
    std::vector<unsigned char>& bytes = const_cast<std::vector<unsigned char>&>(stream);
    NeAACDecHandle handle = NeAACDecOpen();
    unsigned long rate = 0;
    unsigned char channels = 0;
    // Returns the number of bytes to skip before the first frame; a negative result leaves the
    // start at 0.
    const long used = NeAACDecInit(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &rate, &channels);
    size_t position = used > 0 ? static_cast<size_t>(used) : 0;
    NeAACDecFrameInfo info;
    while (position < bytes.size()) {
        void* pcm = NeAACDecDecode(handle, &info, bytes.data() + position, static_cast<unsigned long>(bytes.size() - position));
        // Without progress the loop would never end.
        if (info.bytesconsumed == 0) break;
        position += info.bytesconsumed;
        if (info.error != 0) pass.failed = true;
        if (pcm && info.channels && info.samplerate) {
            // `samples` counts all channels together: 4096 samples in stereo are 2048 frames, or
            // about 42.7 ms at 48 kHz. The condition above also keeps both divisors from being
            // zero.
            const int64_t frames = static_cast<int64_t>(info.samples / info.channels);
            pass.frames += frames;
            pass.seconds += double(frames) / double(info.samplerate);
        }
    }
    NeAACDecClose(handle);
    return pass;
}
#else
bool haveLibfaad() { return false; }
PeerPass decodeWithLibfaad(const std::vector<unsigned char>&) { return PeerPass{0, 0, true}; }
#endif

#ifdef FULGOR_BENCH_AVCODEC
// Defined here so that the header needs no libavcodec types.
struct LibavcodecPass::Packets {
    AVBufferRef* buffer = nullptr;  // every frame, each followed by the decoder's zero padding
    // Owned by this struct's user, the pass; each packet holds its own reference to `buffer`.
    std::vector<AVPacket*> list;
};

// Finds all frames first and adds up their padded sizes, so that one allocation suffices and the
// packets' data pointers stay valid.
LibavcodecPass::LibavcodecPass(const std::vector<unsigned char>& stream) : packets(new Packets) {
    // The repeated streams join with a jump in the SBR and PS state, which it reports per frame.
    av_log_set_level(AV_LOG_QUIET);
    std::vector<std::pair<size_t, size_t>> frames;  // offset and length in the stream
    size_t position = 0, padded = 0;
    while (position < stream.size()) {
        const size_t length = adtsFrameLength(stream.data() + position, stream.size() - position);
        if (length == 0) break;
        frames.emplace_back(position, length);
        position += length;
        padded += length + AV_INPUT_BUFFER_PADDING_SIZE;
    }
    // The zero fill supplies the padding, as only the frames are copied in afterwards. A stream
    // without a valid first frame gets no buffer and an empty list.
    packets->buffer = padded > 0 ? av_buffer_allocz(padded) : nullptr;
    if (!packets->buffer) return;
    uint8_t* at = packets->buffer->data;
    for (const auto& [offset, length] : frames) {
        std::copy(stream.begin() + long(offset), stream.begin() + long(offset + length), at);
        AVPacket* packet = av_packet_alloc();
        if (!packet) break;
        // With a counted buffer the decoder can take a reference to the packet's data instead of
        // copying it.
        packet->buf = av_buffer_ref(packets->buffer);
        packet->data = at;
        packet->size = static_cast<int>(length);
        packets->list.push_back(packet);
        at += length + AV_INPUT_BUFFER_PADDING_SIZE;
    }
}

LibavcodecPass::~LibavcodecPass() {
    for (AVPacket*& packet : packets->list) av_packet_free(&packet);
    av_buffer_unref(&packets->buffer);
    delete packets;
}

// False when the stream did not start with a valid frame or an allocation failed before the first
// packet was stored.
bool LibavcodecPass::available() const { return !packets->list.empty(); }

// Uses a new codec context each time, so no decoder state passes from one iteration to the next
// and opening it is timed. Failures set the flag and still reach the frees at the end, which
// accept null.
PeerPass LibavcodecPass::run() {
    PeerPass pass;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    if (!context || !frame) {
        pass.failed = true;
    } else {
        context->thread_count = 1;
        if (avcodec_open2(context, codec, nullptr) < 0) pass.failed = true;
    }
    // `<=` gives one turn more than there are packets: with 3 packets, i = 3 sends the null one.
    for (size_t i = 0; !pass.failed && i <= packets->list.size(); ++i) {
        // A null packet at the end drains the decoder.
        if (avcodec_send_packet(context, i < packets->list.size() ? packets->list[i] : nullptr) < 0) {
            pass.failed = true;
            break;
        }
        // Takes out all ready frames before the next send; otherwise the decoder could refuse
        // input with a negative code, which counts as a failure above.
        while (avcodec_receive_frame(context, frame) == 0) {
            pass.frames += frame->nb_samples;
            if (frame->sample_rate > 0) pass.seconds += double(frame->nb_samples) / double(frame->sample_rate);
        }
    }
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return pass;
}

bool haveLibavcodec() { return true; }
#else
struct LibavcodecPass::Packets {};
LibavcodecPass::LibavcodecPass(const std::vector<unsigned char>&) : packets(new Packets) {}
LibavcodecPass::~LibavcodecPass() { delete packets; }
bool LibavcodecPass::available() const { return false; }
PeerPass LibavcodecPass::run() { return PeerPass{0, 0, true}; }
bool haveLibavcodec() { return false; }
#endif

namespace {

// `seconds` is the total over all iterations: 10 passes over 30 s of audio in 2 s show as 150.
void audioRate(benchmark::State& state, double seconds) {
    state.counters["audio_s/s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

}  // namespace

void benchmarkFulgor(benchmark::State& state, const std::vector<unsigned char>& stream, double outputRate,
                     Fulgor::SimdLevel level) {
    if (stream.empty()) return state.SkipWithError("stream not available");
    // decodeAdtsOnce takes a non-const vector, so it works on a copy and the cached stream is left
    // alone.
    std::vector<unsigned char> bytes = stream;
    // One decoder serves all iterations, as decodeAdtsOnce resets it at the start of each pass.
    Fulgor::aacDecoder decoder(false);
    std::vector<short> out(2 * 2048);
    int64_t frames = 0;
    Fulgor::limitSimdLevel(level);
    for (auto _ : state) {
        frames += decodeAdtsOnce(decoder, bytes, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Lifts the limit again for the benchmarks that follow; an early return added between the two
    // calls would skip this.
    Fulgor::limitSimdLevel(Fulgor::SimdLevel::Avx512);
    // `outputRate` must be the rate after SBR: 703 frames of 2048 samples at 48000 are about 30 s,
    // while the core rate of 24000 would double the result.
    audioRate(state, double(frames) / outputRate);
}

void benchmarkLibfaad(benchmark::State& state, const std::vector<unsigned char>& stream) {
    if (stream.empty()) return state.SkipWithError("stream not available");
    double audio = 0;
    for (auto _ : state) {
        const PeerPass pass = decodeWithLibfaad(stream);
        if (pass.failed) return state.SkipWithError("libfaad failed");
        audio += pass.seconds;
    }
    audioRate(state, audio);
}

void benchmarkLibavcodec(benchmark::State& state, const std::vector<unsigned char>& stream) {
    if (stream.empty()) return state.SkipWithError("stream not available");
    // Built before the loop, so splitting and copying the frames is not timed.
    LibavcodecPass peer(stream);
    double audio = 0;
    for (auto _ : state) {
        const PeerPass pass = peer.run();
        if (pass.failed) return state.SkipWithError("libavcodec failed");
        audio += pass.seconds;
    }
    audioRate(state, audio);
}

}  // namespace fulgorbench
