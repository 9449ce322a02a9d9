#!/usr/bin/env bash
# Writes a chord progression in one key with sox: I-IV-V-I (major) or i-iv-V-i (minor, with
# the raised leading tone of the harmonic minor), each chord 2 seconds of plucked strings: the
# root in the bass and the triad above it, the progression played three times.
#   make_chords.sh TONIC MODE OUT.wav
# TONIC: pitch class counted from A (0 = A, 3 = C, ...); MODE: major or minor.
# Output: 44100 Hz stereo 16-bit WAV, 24 seconds.
set -euo pipefail
tonic="$1" mode="$2" out="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Repeatable: the noise sources and the dither of 16-bit output are seeded the same every run.
sox() { command sox -R "$@"; }

if [ "$mode" = major ]; then third=4; else third=3; fi
# Chord roots and thirds in semitones above the tonic: I/i, IV/iv, V (always major), I/i.
chords=("0 $third" "5 $third" "7 4" "0 $third")
n=0
for chord in "${chords[@]}"; do
  set -- $chord
  root=$(( (tonic + $1) % 12 ))
  # Semitones relative to A4 (440 Hz): the bass in the octave from A2, the triad from A3 up.
  bass=$(( root - 24 ))
  low=$(( root - 12 ))
  notes=("%$bass" "%$low" "%$(( low + $2 ))" "%$(( low + 7 ))" "%$(( low + 12 ))")
  tones=()
  for note in "${notes[@]}"; do tones+=(pluck "$note"); done
  sox -n -r 44100 -c ${#notes[@]} "$work/chord$n.wav" synth 2 "${tones[@]}" remix - gain -n -6
  n=$((n + 1))
done
sox "$work/chord0.wav" "$work/chord1.wav" "$work/chord2.wav" "$work/chord3.wav" "$work/bar.wav"
sox "$work/bar.wav" -b 16 "$out" repeat 2 channels 2 gain -n -1
