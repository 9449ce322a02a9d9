#!/usr/bin/env bash
# A drum loop made with sox alone, for the analysis tests: a low sine kick on every beat (no pitch
# fall; with CLICK 1, a 4 ms burst of bright noise on its attack), a 40 ms hat of high-passed
# white noise between the beats at HAT_LEVEL of the kick's peak, and, with ROOM 1, sox's reverb of
# a small room (reverb 30 50 30).
#   make_kick_hats_loop.sh BPM HAT_LEVEL CLICK ROOM SECONDS OUT
# Output: 44100 Hz stereo, raw signed 16-bit little-endian samples; the first kick at 0 ms. Each beat is a whole number of
# samples (the tempo is 2646000 / round(2646000 / BPM) BPM). Noise is seeded: the same arguments
# give the same file.
set -euo pipefail
[ $# -eq 6 ] || { sed -n '2,9p' "$0" >&2; exit 2; }
bpm=$1 hat=$2 click=$3 room=$4 seconds=$5 out=$6
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
beat=$(awk -v b="$bpm" 'BEGIN { printf "%ds", int(2646000 / b + 0.5) }')
half=$(awk -v b="$bpm" 'BEGIN { printf "%ds", int(2646000 / b / 2 + 0.5) }')
beats=$(awk -v b="$bpm" -v s="$seconds" 'BEGIN { print int(s * b / 60) + 2 }')
sox -V1 -R -n -r 44100 -c 1 "$work/sine.wav" synth 0.3 sine 55 fade h 0.005 0.3 0.25 norm -1
if [ "$click" = 1 ]; then
  sox -V1 -R -n -r 44100 -c 1 "$work/click.wav" synth 0.004 whitenoise highpass 1500 fade h 0.0002 0.004 0.003 norm -1 vol 0.6
  sox -V1 -R -m -v 1 "$work/sine.wav" -v 1 "$work/click.wav" "$work/kick.wav"
else
  cp "$work/sine.wav" "$work/kick.wav"
fi
sox -V1 -R -n -r 44100 -c 1 "$work/hat.wav" synth 0.04 whitenoise highpass 7000 fade h 0.001 0.04 0.035 norm -1 vol "$hat"
sox -V1 -R "$work/kick.wav" "$work/kick-beat.wav" pad 0 "$beat" trim 0 "$beat"
sox -V1 -R "$work/hat.wav" "$work/hat-beat.wav" pad "$half" "$beat" trim 0 "$beat"
sox -V1 -R -m -v 0.9 "$work/kick-beat.wav" -v 0.9 "$work/hat-beat.wav" "$work/beat.wav" repeat $((beats - 1))
effect=()
[ "$room" = 1 ] && effect=(reverb 30 50 30)
sox -V1 -R "$work/beat.wav" -c 2 -b 16 -e signed-integer -L -t raw "$out" "${effect[@]}" trim 0 "$seconds"
