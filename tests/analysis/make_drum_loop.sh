#!/usr/bin/env bash
# Writes a synthetic drum loop with sox: kick, snare and hi-hat sounds placed on a 4/4 bar,
# the bar repeated, and silence before the first downbeat.
#   make_drum_loop.sh BPM SECONDS OFFSET_MS STYLE VARIANT OUT.wav
# STYLE: backbeat (kick on 1 and 3, snare on 2 and 4, eighth-note hats) or four (kick on every
# beat, snare on 2 and 4, off-beat hats). VARIANT: clean, or dirty (pink noise at -30 dB and
# reverb). Output: 44100 Hz stereo 16-bit WAV. The first downbeat is at OFFSET_MS.
set -euo pipefail
bpm="$1" seconds="$2" offset_ms="$3" style="$4" variant="$5" out="$6"
rate=44100
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Repeatable: the noise sources and the dither of 16-bit output are seeded the same every run.
sox() { command sox -R "$@"; }

sox -n -r $rate -c 1 -b 16 "$work/kick.wav" synth 0.3 sine 160:45 fade q 0.001 0.3 0.28 gain -6
sox -n -r $rate -c 1 -b 16 "$work/snare.wav" synth 0.18 noise synth 0.18 sine mix 190 \
  fade q 0.001 0.18 0.17 gain -12 highpass 400
sox -n -r $rate -c 1 -b 16 "$work/hat.wav" synth 0.05 noise gain -16 highpass 7000 fade q 0.001 0.05 0.045

beat_s="$(python3 -c "print(60.0 / $bpm)")"
bar_samples="$(python3 -c "print(round(4 * 60.0 / $bpm * $rate))")"
bars="$(python3 -c "import math; print(math.ceil($seconds * $bpm / 240.0) + 1)")"

inputs=()
place() {  # sound, beat position within the bar
  local at
  at="$(python3 -c "print(f'{$2 * $beat_s:.6f}')")"
  inputs+=(-v 1 "|sox -R $work/$1.wav -p pad $at")
}
case "$style" in
  backbeat)
    place kick 0; place kick 2; place kick 2.5; place snare 1; place snare 3
    for h in 0 0.5 1 1.5 2 2.5 3 3.5; do place hat "$h"; done ;;
  four)
    for k in 0 1 2 3; do place kick "$k"; done
    place snare 1; place snare 3
    for h in 0.5 1.5 2.5 3.5; do place hat "$h"; done ;;
  *) echo "unknown style $style" >&2; exit 2 ;;
esac
# A silent bar-long input gives the mix its full length.
inputs+=(-v 1 "|sox -R -n -r $rate -c 1 -p synth $(python3 -c "print($bar_samples / $rate + 0.01)") sine 0 vol 0")
sox -m "${inputs[@]}" "$work/bar.wav" trim 0 "${bar_samples}s"
sox "$work/bar.wav" "$work/loop.wav" repeat $((bars - 1))

pad_s="$(python3 -c "print(f'{$offset_ms / 1000.0:.6f}')")"
if [ "$variant" = dirty ]; then
  sox "$work/loop.wav" "$work/wet.wav" pad "$pad_s" gain -6 reverb 35 50 60 trim 0 "$seconds" channels 2
  sox -n -r $rate -c 2 -b 16 "$work/noise.wav" synth "$seconds" pinknoise gain -30
  sox -m -v 0.5 "$work/wet.wav" -v 0.5 "$work/noise.wav" -b 16 "$out" gain -n -1
else
  sox "$work/loop.wav" -b 16 "$out" pad "$pad_s" trim 0 "$seconds" channels 2 gain -n -1
fi
