/*
 * Supplies a job that needs no input from the user: effect specs in the "Type:key=value,..." form,
 * and a signal computed sample by sample. The player's spec is put in front of the shared effect
 * list, which is built once and then copied.
 */
#include "DefaultJob.h"

#include <cmath>
#include <cstdint>

namespace tonweavehost {

const std::vector<std::string>& defaultChain() {
    static const std::vector<std::string> chain = {
        "Filter:enabled=true,type=1,frequency=90",                     // a high-pass clears the rumble
        "Echo:enabled=true,bpm=120,beats=0.75,decay=0.35,dry=0.6,wet=0.25", // dotted-eighth repeats
        "Reverb:enabled=true,mix=0.3,roomSize=0.7,predelayMs=20",      // a medium room
    };
    return chain;
}

std::vector<std::string> defaultPlayerChain(const std::string& signalPath) {
    std::vector<std::string> chain{"AdvancedAudioPlayer:path=" + signalPath};
    chain.insert(chain.end(), defaultChain().begin(), defaultChain().end());
    return chain;
}

WavAudio defaultSignal() {
    constexpr uint32_t rate = 44100;
    constexpr uint32_t frames = 2 * rate;
    constexpr double twoPi = 6.283185307179586;
    const double chord[] = {220.0, 261.63, 329.63};  // A3, C4, E4
    const uint32_t beat = rate / 2;                   // 120 BPM

    WavAudio audio;
    audio.sampleRate = rate;
    audio.format = SampleFormat::Int16;
    audio.channels.assign(2, std::vector<float>(frames));
    uint32_t noise = 0x12345678u;  // xorshift: the bursts are the same on every run
    for (uint32_t f = 0; f < frames; ++f) {
        const double t = double(f) / rate;
        double tone = 0.0;
        for (double frequency : chord) tone += std::sin(twoPi * frequency * t);
        // The three shifts must stay in this order to give the same sequence, and the state must
        // not start at zero, which xorshift would keep forever.
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // Time since the last multiple of 22050 frames, so the decay restarts at full level on
        // each beat; 0.1 s later it is down to exp(-4), about 0.018.
        const double sinceBeat = double(f % beat) / rate;
        const double burst = (double(noise) / 4294967296.0 - 0.5) * std::exp(-sinceBeat * 40.0);
        audio.channels[0][f] = float(0.15 * tone + 0.4 * burst);
        // The chord's gain here swings between -0.03 and 0.27 once in the two seconds, against a
        // steady 0.15 on the left; the burst is equal in both.
        audio.channels[1][f] = float(0.15 * std::sin(twoPi * 0.5 * t + 1.0) * tone + 0.12 * tone + 0.4 * burst);
    }
    return audio;
}

}  // namespace tonweavehost
