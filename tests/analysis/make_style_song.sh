#!/usr/bin/env bash
# A short song made with sox alone, for the analysis tests: four bars of drums in a style, a bass,
# chords and plucks, repeated, after a lead-in of silence that may hold a pickup.
#   make_style_song.sh STYLE BPM LEAD_IN_MS PICKUP SECONDS OUT
# STYLE: four (kick on every beat, snare on 2 and 4, hats between the beats; bass on every beat,
# plucks), rock (kick on 1, 3 and the "and" of 3, snare on 2 and 4, hats on every eighth; bass on
# every beat), halftime (kick on 1, snare on 3, hats on every eighth; bass once a bar, plucks),
# breakbeat (kick on 1, the last sixteenth of 2 and the "and" of 3, snare on 2 and 4, a ghost
# snare, hats on every eighth; bass on every beat), hatsclap (hats on every eighth, a clap with no
# body below 1 kHz on 2 and 4; bass once a bar), kickclap (kick on 1 and 3, the clap on 2 and 4;
# bass once a bar), nodrums (bass on every beat, plucks). Chords (I vi IV V) sound in every style.
# PICKUP: none, snare (a snare hit a beat before the first downbeat), twosnares (a beat and half a
# beat before it) or softhat (a soft hat a beat before it).
# Output: 44100 Hz stereo, raw signed 16-bit little-endian samples; the first downbeat at
# LEAD_IN_MS. Hits fall on the nearest sample; the four bars are a whole number of samples, so the
# tempo is 10584000 / round(10584000 / BPM) BPM. Noise is seeded: the same arguments give the same
# file.
set -euo pipefail
[ $# -eq 6 ] || { sed -n '2,18p' "$0" >&2; exit 2; }
style=$1 bpm=$2 lead_ms=$3 pickup=$4 seconds=$5 out=$6
rate=44100
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
s() { sox -V1 -R "$@"; }
# A new mono file; the null input runs at the output's rate, so lengths in samples are exact.
new() { sox -V1 -R -r $rate -c 1 -n "$@"; }

pattern=$(awk -v b="$bpm" 'BEGIN { printf "%d", int(16 * 2646000 / b + 0.5) }')
# The sample of a beat position (in beats, may be fractional) within the pattern.
at() { awk -v p="$pattern" -v b="$1" 'BEGIN { printf "%d", int(b * p / 16 + 0.5) }'; }
beat=$(at 1)

# One-shots.
new "$work/kick.wav" synth 0.35 sine 160:45 fade l 0.001 0.35 0.3 vol 0.9
new "$work/snare-noise.wav" synth 0.18 whitenoise highpass 1000 fade l 0.001 0.18 0.17 vol 0.5
new "$work/snare-tone.wav" synth 0.18 sine 190 fade l 0.001 0.18 0.17 vol 0.3
s -m "$work/snare-noise.wav" "$work/snare-tone.wav" "$work/snare.wav"
s "$work/snare.wav" "$work/ghost.wav" vol 0.3
new "$work/hat.wav" synth 0.05 whitenoise highpass 7000 fade l 0.0005 0.05 0.045 vol 0.3
s "$work/hat.wav" "$work/softhat.wav" vol 0.6
for k in 0 1 2; do
  new "$work/burst$k.wav" synth 0.012 whitenoise fade l 0.001 0.012 0.011 pad "0.0${k}0" 0
done
new "$work/tail.wav" synth 0.18 whitenoise fade l 0.005 0.18 0.17 vol 0.5 pad 0.02 0
s -m "$work/burst0.wav" "$work/burst1.wav" "$work/burst2.wav" "$work/tail.wav" "$work/clap-raw.wav"
s "$work/clap-raw.wav" "$work/clap.wav" highpass 1200 highpass 1200 norm -2

# A track (track-NAME.wav) of LENGTH samples with SOUND at each of the sample positions given (in order); a hit
# sounds until the next one (or the end).
track() {
  local name=$1 sound=$2 length=$3
  shift 3
  local parts=() previous=0 i=0
  if [ $# -eq 0 ]; then
    new "$work/track-$name.wav" trim 0 "${length}s"
    return
  fi
  local positions=("$@" "$length")
  [ "${positions[0]}" -gt 0 ] && { new "$work/$name-lead.wav" trim 0 "${positions[0]}s"; parts+=("$work/$name-lead.wav"); }
  for ((i = 0; i < $#; i++)); do
    local gap=$((positions[i + 1] - positions[i]))
    [ $gap -gt 0 ] || continue
    local segment="$work/$name-seg-$(basename "$sound" .wav)-$gap.wav"
    [ -f "$segment" ] || s "$sound" "$segment" pad 0 "${gap}s" trim 0 "${gap}s"
    parts+=("$segment")
  done
  s "${parts[@]}" "$work/track-$name.wav"
}

# Positions (in beats) of a sound in every bar of the four.
bars() { local b x; for b in 0 4 8 12; do for x in "$@"; do at "$(awk -v b=$b -v x="$x" 'BEGIN { print b + x }')"; echo; done; done; }
eighths=(0 0.5 1 1.5 2 2.5 3 3.5)

kick=() snare=() ghost=() hat=() clap=() bass=every plucks=0
case "$style" in
  four) kick=(0 1 2 3) snare=(1 3) hat=(0.5 1.5 2.5 3.5) plucks=1 ;;
  rock) kick=(0 2 2.5) snare=(1 3) hat=("${eighths[@]}") ;;
  halftime) kick=(0) snare=(2) hat=("${eighths[@]}") bass=bar plucks=1 ;;
  breakbeat) kick=(0 1.75 2.5) snare=(1 3) ghost=(3.75) hat=("${eighths[@]}") ;;
  hatsclap) clap=(1 3) hat=("${eighths[@]}") bass=bar ;;
  kickclap) kick=(0 2) clap=(1 3) bass=bar ;;
  nodrums) plucks=1 ;;
  *) echo "unknown style $style" >&2; exit 2 ;;
esac
mapfile -t p < <([ ${#kick[@]} -gt 0 ] && bars "${kick[@]}"); track kick "$work/kick.wav" "$pattern" "${p[@]}"
mapfile -t p < <([ ${#snare[@]} -gt 0 ] && bars "${snare[@]}"); track snare "$work/snare.wav" "$pattern" "${p[@]}"
mapfile -t p < <([ ${#ghost[@]} -gt 0 ] && bars "${ghost[@]}"); track ghost "$work/ghost.wav" "$pattern" "${p[@]}"
mapfile -t p < <([ ${#hat[@]} -gt 0 ] && bars "${hat[@]}"); track hat "$work/hat.wav" "$pattern" "${p[@]}"
mapfile -t p < <([ ${#clap[@]} -gt 0 ] && bars "${clap[@]}"); track clap "$work/clap.wav" "$pattern" "${p[@]}"

# Bass, chords and plucks: I vi IV V from A, one chord a bar.
roots=(0 9 5 7) thirds=(4 3 4 4)
hz() { awk -v base="$1" -v n="$2" 'BEGIN { printf "%.3f", base * exp(log(2) * n / 12) }'; }
bar=$(at 4)
notes=()
for b in 0 1 2 3; do
  root=${roots[$b]} third=${thirds[$b]}
  start=$(at $((4 * b)))
  length=$(($(at $((4 * b + 4))) - start))
  sox -V1 -R -r $rate -c 3 -n "$work/triad$b.wav" synth "${length}s" sawtooth "$(hz 220 $root)" sawtooth "$(hz 220 $((root + third)))" \
    sawtooth "$(hz 220 $((root + 7)))"
  s "$work/triad$b.wav" -c 1 "$work/chord$b.wav" remix - lowpass 1500 fade h 0.03 "${length}s" 0.01 vol 0.12
  if [ "$bass" = bar ]; then
    new "$work/bass$b-0.wav" synth "${length}s" pluck "$(hz 55 $root)" fade h 0.004 "${length}s" 0.01 vol 0.5
    notes+=("$work/bass$b-0.wav")
  else
    for k in 0 1 2 3; do
      bl=$(($(at $((4 * b + k + 1))) - $(at $((4 * b + k)))))
      new "$work/bass$b-$k.wav" synth "${bl}s" pluck "$(hz 55 $root)" fade h 0.004 "${bl}s" 0.01 vol 0.5
      notes+=("$work/bass$b-$k.wav")
    done
  fi
done
s "$work"/chord{0,1,2,3}.wav "$work/chords.wav"
s "${notes[@]}" "$work/bass.wav"
mix=("$work/chords.wav" "$work/bass.wav")
for name in kick snare ghost hat clap; do mix+=("$work/track-$name.wav"); done
if [ "$plucks" = 1 ]; then
  tones=()
  for b in 0 1 2 3; do
    root=${roots[$b]}
    for k in 0 1 2 3; do
      interval=$(echo "0 ${thirds[$b]} 7 12" | cut -d' ' -f$((k + 1)))
      pl=$(($(at $((4 * b + k + 1))) - $(at $((4 * b + k)))))
      new "$work/pluck$b-$k.wav" synth "${pl}s" pluck "$(hz 440 $((root + interval)))" fade h 0.002 "${pl}s" 0.01 vol 0.25
      tones+=("$work/pluck$b-$k.wav")
    done
  done
  s "${tones[@]}" "$work/plucks.wav"
  mix+=("$work/plucks.wav")
fi
s -m "${mix[@]}" "$work/pattern.wav" trim 0 "${pattern}s"

# The lead-in: silence, with the pickup's hits a beat (and half a beat) before its end.
lead=$(awk -v ms="$lead_ms" 'BEGIN { printf "%d", int(ms * 44.1 + 0.5) }')
case "$pickup" in
  none) track lead "$work/snare.wav" "$lead" ;;
  snare) track lead "$work/snare.wav" "$lead" $((lead - beat)) ;;
  twosnares) track lead "$work/snare.wav" "$lead" $((lead - beat)) $((lead - $(at 0.5))) ;;
  softhat) track lead "$work/softhat.wav" "$lead" $((lead - beat)) ;;
  *) echo "unknown pickup $pickup" >&2; exit 2 ;;
esac
repeats=$(awk -v p="$pattern" -v s="$seconds" 'BEGIN { print int(s * 44100 / p) + 1 }')
s "$work/pattern.wav" "$work/song.wav" repeat "$repeats"
parts=("$work/song.wav")
[ "$lead" -gt 0 ] && parts=("$work/track-lead.wav" "${parts[@]}")
s "${parts[@]}" -c 2 -b 16 -e signed-integer -L -t raw "$out" norm -1 trim 0 "$seconds"
