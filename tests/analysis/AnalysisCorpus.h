#pragma once
// The synthetic corpus of the analysis tests (drum loops with a known tempo and first downbeat,
// chord progressions in known keys), each file made by one run of make_corpus.py and cached for
// the whole build tree (support/TestDataCache.h), read back as float samples, and the offline
// analyzer run over samples.
#include <memory>
#include <string>
#include <vector>

#include "analysis/Analyzer.h"

namespace analysistest {

inline constexpr unsigned kRate = 44100;

// True when /usr/bin/python3 with numpy is there to make the corpus.
bool haveCorpusTools();
inline constexpr const char* kCorpusTools = "/usr/bin/python3 with numpy (the corpus generator)";

// A drum loop (see make_corpus.py), made once per build tree. style "backbeat" or "four",
// variant "clean" or "dirty". Empty on failure.
std::string drumLoop(int bpm, int seconds, int offsetMs, const std::string& style, const std::string& variant);
// A chord progression (see make_corpus.py): tonic counted from A, mode "major" or "minor".
std::string chordProgression(int tonic, const std::string& mode);
// A file of this program's scratch folder (for files a test derives from the corpus).
std::string corpusPath(const std::string& name);

// The audio of a file as interleaved stereo floats (16-bit stereo WAV read here, anything else
// decoded by sox); empty on failure.
std::vector<float> readStereo(const std::string& path);

// Interleaved stereo white noise, uniform in -amplitude .. amplitude, the same for the same seed.
std::vector<float> whiteNoise(std::size_t frames, float amplitude, unsigned seed);

// The analyzer after feeding the samples in blocks of `block` frames (capacity: the whole length).
std::unique_ptr<Fulgor::Analyzer> analyse(const std::vector<float>& stereo, unsigned rate = kRate,
                                          unsigned block = 4096);

}  // namespace analysistest
