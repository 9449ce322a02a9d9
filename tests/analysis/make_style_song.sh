#!/usr/bin/env bash
# A short song made with sox alone, for the analysis tests: four bars of drums in a style, a bass,
# chords and plucks, repeated, after a lead-in of silence that may hold a pickup.
#   make_style_song.sh STYLE BPM LEAD_IN_MS PICKUP SECONDS OUT [SEED [layers]]
# STYLE: four (kick on every beat, snare on 2 and 4, hats between the beats; bass on every beat,
# plucks), rock (kick on 1, 3 and the "and" of 3, snare on 2 and 4, hats on every eighth; bass on
# every beat), halftime (kick on 1, snare on 3, hats on every eighth; bass once a bar, plucks),
# breakbeat (kick on 1, the last sixteenth of 2 and the "and" of 3, snare on 2 and 4, a ghost
# snare, hats on every eighth; bass on every beat), hatsclap (hats on every eighth, a clap with no
# body below 1 kHz on 2 and 4; bass once a bar), kickclap (kick on 1 and 3, the clap on 2 and 4;
# bass once a bar), nodrums (bass on every beat, plucks), hiphop (kick on 1 and the "and"s of 2
# and 3, snare on 2 and 4, hats on every eighth, the off-beat eighths swung; bass once a bar),
# hatsclaponly (hats on every eighth at one level, the clap on 2 and 4, nothing else). Chords
# (I vi IV V) sound in every style but hatsclaponly.
# PICKUP: none, snare (a snare hit a beat before the first downbeat), twosnares (a beat and half a
# beat before it) or softhat (a soft hat a beat before it).
# Output: 44100 Hz stereo, raw signed 16-bit little-endian samples; the first downbeat at
# LEAD_IN_MS. Hits fall on the nearest sample; the four bars are a whole number of samples, so the
# tempo is 10584000 / round(10584000 / BPM) BPM. Noise is seeded: the same arguments give the same
# file. SEED (a whole number above 0) draws the drums' sounds from it: each drum's timbre, level,
# tuning and decay (kick sweep and length, snare noise band and tone, hats from closed to open,
# clap band and bursts), a swing of the off-beats, a drift of every hit but the first downbeat
# (a spread of up to 4 ms) and a fill of snares on the last three sixteenths of the fourth bar.
# Hip-hop swings by 0.14 of a beat, or with a SEED by 0.1 to 0.17. "layers" after the SEED draws
# from it layers on the eighths and sixteenths too: a plucked note of random pitch (of the bar's
# chord) on every eighth, the chord rising note by note on every sixteenth, or both; a shaker on
# the sixteenths half the time; and for four, the hats as they are, open hats on the off-beats
# over soft closed sixteenths, or closed hats on every eighth at one level (hatsclaponly takes
# none).
set -euo pipefail
[ $# -ge 6 ] && [ $# -le 8 ] || { sed -n '2,30p' "$0" >&2; exit 2; }
style=$1 bpm=$2 lead_ms=$3 pickup=$4 seconds=$5 out=$6 seed=${7:-0} layers=${8:-}
[ -z "$layers" ] || [ "$layers" = layers ] || { echo "unknown option $layers" >&2; exit 2; }
[ "$seed" != 0 ] || layers=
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
# The samples of the pattern's beats 0..16, for the notes.
mapfile -t beats < <(awk -v p="$pattern" 'BEGIN { for (k = 0; k <= 16; k++) printf "%d\n", int(k * p / 16 + 0.5) }')

# The sounds: the fixed kit, or one drawn from SEED.
kick_len=0.35 kick_sweep=160:45 kick_fade=l kick_vol=0.9
snare_len=0.18 snare_hp=1000 snare_vol=0.5 tone_hz=190 tone_vol=0.3
hat_len=0.05 hat_hp=7000 hat_fade=l hat_vol=0.3
burst_gap=0.010 tail_len=0.18 clap_hp=1200 clap_vol=1
swing=0 drift_ms=0 fill=0
if [ "$seed" != 0 ]; then
  eval "$(awk -v seed="$seed" 'function u(a, b) { return a + (b - a) * rand() }
    function lu(a, b) { return exp(u(log(a), log(b))) }
    BEGIN { srand(seed); split("l q h t", fades, " ")
      printf "kick_len=%.3f kick_sweep=%.0f:%.0f kick_fade=%s kick_vol=%.2f\n", u(0.2, 0.5), u(90, 230), u(38, 70), fades[int(u(1, 5))], u(0.5, 1)
      printf "snare_len=%.3f snare_hp=%.0f snare_vol=%.2f tone_hz=%.0f tone_vol=%.2f\n", u(0.1, 0.3), lu(600, 2000), u(0.25, 0.7), u(140, 280), u(0.08, 0.45)
      printf "hat_len=%.3f hat_hp=%.0f hat_fade=%s hat_vol=%.2f\n", lu(0.03, 0.25), u(5000, 9500), fades[int(u(1, 5))], lu(0.12, 0.5)
      printf "burst_gap=%.3f tail_len=%.3f clap_hp=%.0f clap_vol=%.2f\n", u(0.006, 0.015), u(0.1, 0.3), lu(700, 2000), u(0.5, 1)
      printf "swing=%.3f drift_ms=%.2f fill=%d\n", rand() < 0.4 ? u(0.03, 0.12) : 0, u(0, 4), rand() < 0.5 }')"
fi
if [ "$style" = hiphop ]; then
  swing=$(awk -v seed="$seed" 'BEGIN { srand(seed * 13 + 2); printf "%.3f", seed == 0 ? 0.14 : 0.1 + 0.07 * rand() }')
fi
# The layers' draws, from a generator of their own (the kit's stay as they were).
plucks8=0 arpeggio=0 shaker=0 hat_pattern=asplayed
[ "$style" = hatsclaponly ] && layers=
if [ -n "$layers" ]; then
  eval "$(awk -v seed="$seed" -v style="$style" 'function u(a, b) { return a + (b - a) * rand() }
    function lu(a, b) { return exp(u(log(a), log(b))) }
    BEGIN { srand(seed * 13 + 3); m = u(0, 3); split("asplayed opensixteenths everyeighth", hats, " ")
      printf "plucks8=%d arpeggio=%d shaker=%d\n", (m < 1 || m >= 2), (m >= 1), (rand() < 0.5)
      h = hats[int(u(1, 4))]; printf "hat_pattern=%s\n", (style == "four" ? h : "asplayed")
      printf "pluck8_vol=%.3f arp_vol=%.3f arp_len=%.3f\n", lu(0.15, 0.6), lu(0.1, 0.35), 3 * lu(0.03, 0.1)
      printf "shaker_hp=%.0f shaker_in=%.3f shaker_len=%.3f shaker_vol=%.3f shaker_soft=%.2f closed_vol=%.2f\n",
        u(3000, 7000), u(0.004, 0.015), u(0.05, 0.12), lu(0.04, 0.15), u(0.4, 0.9), u(0.25, 0.6) }')"
fi
new "$work/kick.wav" synth "$kick_len" sine "$kick_sweep" fade "$kick_fade" 0.001 "$kick_len" "$(awk -v l="$kick_len" 'BEGIN { print l - 0.05 }')" vol "$kick_vol"
new "$work/snare-noise.wav" synth "$snare_len" whitenoise highpass "$snare_hp" fade l 0.001 "$snare_len" "$(awk -v l="$snare_len" 'BEGIN { print l - 0.01 }')" vol "$snare_vol"
new "$work/snare-tone.wav" synth "$snare_len" sine "$tone_hz" fade l 0.001 "$snare_len" "$(awk -v l="$snare_len" 'BEGIN { print l - 0.01 }')" vol "$tone_vol"
s -m "$work/snare-noise.wav" "$work/snare-tone.wav" "$work/snare.wav"
s "$work/snare.wav" "$work/ghost.wav" vol 0.3
new "$work/hat.wav" synth "$hat_len" whitenoise highpass "$hat_hp" fade "$hat_fade" 0.0005 "$hat_len" "$(awk -v l="$hat_len" 'BEGIN { print l - 0.005 }')" vol "$hat_vol"
s "$work/hat.wav" "$work/softhat.wav" vol 0.6
if [ -n "$layers" ]; then
  new "$work/closedhat.wav" synth 0.04 whitenoise highpass 7000 fade l 0.0005 0.04 0.035 vol "$hat_vol"
  s "$work/closedhat.wav" "$work/softclosedhat.wav" vol "$closed_vol"
  new "$work/shaker.wav" synth "$shaker_len" whitenoise highpass "$shaker_hp" fade q "$shaker_in" "$shaker_len" \
    "$(awk -v l="$shaker_len" -v i="$shaker_in" 'BEGIN { print l - i }')" vol "$shaker_vol"
  s "$work/shaker.wav" "$work/softshaker.wav" vol "$shaker_soft"
fi
for k in 0 1 2; do
  new "$work/burst$k.wav" synth 0.012 whitenoise fade l 0.001 0.012 0.011 pad "$(awk -v g="$burst_gap" -v k=$k 'BEGIN { printf "%.3f", g * k }')" 0
done
new "$work/tail.wav" synth "$tail_len" whitenoise fade l 0.005 "$tail_len" "$(awk -v l="$tail_len" 'BEGIN { print l - 0.01 }')" vol 0.5 pad "$(awk -v g="$burst_gap" 'BEGIN { printf "%.3f", 2 * g }')" 0
s -m "$work/burst0.wav" "$work/burst1.wav" "$work/burst2.wav" "$work/tail.wav" "$work/clap-raw.wav"
s "$work/clap-raw.wav" "$work/clap.wav" highpass "$clap_hp" highpass "$clap_hp" norm -2 vol "$clap_vol"

# A track (track-NAME.wav) of LENGTH samples with SOUND at each of the sample positions given (in order); a hit
# sounds until the next one (or the end). With a SEED the hits ring on under the next ones, and
# the track is made in two runs of sox (a channel for each hit, each delayed to its position).
track() {
  local name=$1 sound=$2 length=$3
  shift 3
  if [ "$seed" != 0 ] && [ $# -gt 0 ]; then
    local inputs=() delays=() q
    for q in "$@"; do inputs+=("$sound"); delays+=("${q}s"); done
    if [ $# -eq 1 ]; then
      s "$sound" "$work/track-$name.wav" delay "${delays[@]}" pad 0 "${length}s" trim 0 "${length}s"
    else
      s -M "${inputs[@]}" "$work/$name-hits.wav"
      s "$work/$name-hits.wav" "$work/track-$name.wav" delay "${delays[@]}" remix -m - pad 0 "${length}s" trim 0 "${length}s"
    fi
    return
  fi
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

# Positions (in samples) of a sound at the beats given in every bar of the four, then at the
# beats of the pattern given after a "+" (a fill), in order: off-beat eighths late by the swing
# (sixteenths by half of it), every hit but the first downbeat drifted (from the seed and SALT).
#   bars SALT BEAT... [+ BEAT...]
bars() {
  local salt=$1
  shift
  awk -v p="$pattern" -v seed="$seed" -v salt="$salt" -v swing="$swing" -v drift="$drift_ms" -v list="$*" 'BEGIN {
    srand(seed * 7 + salt); n = split(list, x, " "); beat_ms = p / 16 / 44.1; m = 0; extra = 0
    for (b = 0; b < 16; b += 4) for (i = 1; i <= n; i++) {
      if (x[i] == "+") { extra = 1; continue }
      if (extra && b > 0) continue
      at = (extra ? 0 : b) + x[i]; part = at - int(at)
      if (part == 0.5) at += swing; else if (part == 0.25 || part == 0.75) at += swing / 2
      if (at > 0 && drift > 0) {
        g = sqrt(-2 * log(1 - rand())) * cos(6.283185307 * rand()) * drift
        if (g > 2.5 * drift) g = 2.5 * drift; if (g < -2.5 * drift) g = -2.5 * drift
        at += g / beat_ms
      }
      pos[++m] = int(at * p / 16 + 0.5)
    }
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (pos[j] < pos[i]) { t = pos[i]; pos[i] = pos[j]; pos[j] = t }
    for (i = 1; i <= m; i++) print pos[i] }'
}
eighths=(0 0.5 1 1.5 2 2.5 3 3.5)

kick=() snare=() ghost=() hat=() clap=() closed=() softclosed=() bass=every plucks=0 band=1
case "$style" in
  four) kick=(0 1 2 3) snare=(1 3) hat=(0.5 1.5 2.5 3.5) plucks=1 ;;
  rock) kick=(0 2 2.5) snare=(1 3) hat=("${eighths[@]}") ;;
  halftime) kick=(0) snare=(2) hat=("${eighths[@]}") bass=bar plucks=1 ;;
  breakbeat) kick=(0 1.75 2.5) snare=(1 3) ghost=(3.75) hat=("${eighths[@]}") ;;
  hatsclap) clap=(1 3) hat=("${eighths[@]}") bass=bar ;;
  kickclap) kick=(0 2) clap=(1 3) bass=bar ;;
  nodrums) plucks=1 ;;
  hiphop) kick=(0 1.5 2.5) snare=(1 3) hat=("${eighths[@]}") bass=bar ;;
  hatsclaponly) clap=(1 3) hat=("${eighths[@]}") band=0 ;;
  *) echo "unknown style $style" >&2; exit 2 ;;
esac
case "$hat_pattern" in
  opensixteenths) softclosed=(0 0.25 0.75 1 1.25 1.75 2 2.25 2.75 3 3.25 3.75) ;;
  everyeighth) hat=() closed=("${eighths[@]}") ;;
esac
[ "$fill" = 1 ] && [ "$style" != nodrums ] && snare+=(+ 15.25 15.5 15.75)
mapfile -t p < <([ ${#kick[@]} -gt 0 ] && bars 1 "${kick[@]}"); track kick "$work/kick.wav" "$pattern" "${p[@]}"
mapfile -t p < <([ ${#snare[@]} -gt 0 ] && bars 2 "${snare[@]}"); track snare "$work/snare.wav" "$pattern" "${p[@]}"
mapfile -t p < <([ ${#ghost[@]} -gt 0 ] && bars 3 "${ghost[@]}"); track ghost "$work/ghost.wav" "$pattern" "${p[@]}"
mapfile -t p < <([ ${#hat[@]} -gt 0 ] && bars 4 "${hat[@]}"); track hat "$work/hat.wav" "$pattern" "${p[@]}"
mapfile -t p < <([ ${#clap[@]} -gt 0 ] && bars 5 "${clap[@]}"); track clap "$work/clap.wav" "$pattern" "${p[@]}"
drums=(kick snare ghost hat clap)
if [ -n "$layers" ]; then
  mapfile -t p < <([ ${#closed[@]} -gt 0 ] && bars 6 "${closed[@]}"); track closed "$work/closedhat.wav" "$pattern" "${p[@]}"
  mapfile -t p < <([ ${#softclosed[@]} -gt 0 ] && bars 7 "${softclosed[@]}")
  track softclosed "$work/softclosedhat.wav" "$pattern" "${p[@]}"
  shakes=() softshakes=()
  [ "$shaker" = 1 ] && shakes=("${eighths[@]}") softshakes=(0.25 0.75 1.25 1.75 2.25 2.75 3.25 3.75)
  mapfile -t p < <([ ${#shakes[@]} -gt 0 ] && bars 8 "${shakes[@]}"); track shaker "$work/shaker.wav" "$pattern" "${p[@]}"
  mapfile -t p < <([ ${#softshakes[@]} -gt 0 ] && bars 9 "${softshakes[@]}")
  track softshaker "$work/softshaker.wav" "$pattern" "${p[@]}"
  drums+=(closed softclosed shaker softshaker)
fi

# Bass, chords and plucks: I vi IV V from A, one chord a bar.
roots=(0 9 5 7) thirds=(4 3 4 4)
hz() { awk -v base="$1" -v n="$2" 'BEGIN { printf "%.3f", base * exp(log(2) * n / 12) }'; }
bar=$(at 4)
notes=()
for b in 0 1 2 3; do
  root=${roots[$b]} third=${thirds[$b]}
  start=${beats[4 * b]}
  length=$((${beats[4 * b + 4]} - start))
  sox -V1 -R -r $rate -c 3 -n "$work/triad$b.wav" synth "${length}s" sawtooth "$(hz 220 $root)" sawtooth "$(hz 220 $((root + third)))" \
    sawtooth "$(hz 220 $((root + 7)))"
  s "$work/triad$b.wav" -c 1 "$work/chord$b.wav" remix - lowpass 1500 fade h 0.03 "${length}s" 0.01 vol 0.12
  if [ "$bass" = bar ]; then
    new "$work/bass$b-0.wav" synth "${length}s" pluck "$(hz 55 $root)" fade h 0.004 "${length}s" 0.01 vol 0.5
    notes+=("$work/bass$b-0.wav")
  else
    for k in 0 1 2 3; do
      bl=$((${beats[4 * b + k + 1]} - ${beats[4 * b + k]}))
      new "$work/bass$b-$k.wav" synth "${bl}s" pluck "$(hz 55 $root)" fade h 0.004 "${bl}s" 0.01 vol 0.5
      notes+=("$work/bass$b-$k.wav")
    done
  fi
done
s "$work"/chord{0,1,2,3}.wav "$work/chords.wav"
s "${notes[@]}" "$work/bass.wav"
mix=()
[ "$band" = 1 ] && mix+=("$work/chords.wav" "$work/bass.wav")
for name in "${drums[@]}"; do mix+=("$work/track-$name.wav"); done
if [ "$plucks" = 1 ]; then
  tones=()
  for b in 0 1 2 3; do
    root=${roots[$b]}
    for k in 0 1 2 3; do
      interval=$(echo "0 ${thirds[$b]} 7 12" | cut -d' ' -f$((k + 1)))
      pl=$((${beats[4 * b + k + 1]} - ${beats[4 * b + k]}))
      new "$work/pluck$b-$k.wav" synth "${pl}s" pluck "$(hz 440 $((root + interval)))" fade h 0.002 "${pl}s" 0.01 vol 0.25
      tones+=("$work/pluck$b-$k.wav")
    done
  done
  s "${tones[@]}" "$work/plucks.wav"
  mix+=("$work/plucks.wav")
fi
# A melodic layer (layer-NAME.wav) of notes one after another, each decaying over DECAY seconds
# (or until the next note):
#   melodic NAME STEP DECAY SALT SYNTH_TYPE ; STEP in beats, the notes swung as the drums are;
# each note's pitch from the bar's chord, from A4 up: random (SALT above 0) or rising (SALT 0).
melodic() {
  local name=$1 step=$2 decay=$3 salt=$4 type=$5
  local parts=() length sound hz n=0
  while read -r length sound hz; do
    new "$work/$name-$n.wav" synth "${sound}s" "$type" "$hz" fade l 0.001 "${sound}s" "$((sound - 44))s" \
      vol "$layer_vol" pad 0 "$((length - sound))s"
    parts+=("$work/$name-$n.wav")
    n=$((n + 1))
  done < <(awk -v p="$pattern" -v step="$step" -v decay="$decay" -v swing="$swing" -v seed="$seed" -v salt="$salt" \
      -v roots="0 9 5 7" -v thirds="4 3 4 4" 'BEGIN {
    srand(seed * 13 + salt); split(roots, r, " "); split(thirds, t, " "); n = 16 / step
    for (i = 0; i <= n; i++) {
      at = i * step; part = at - int(at)
      if (part == 0.5) at += swing; else if (part == 0.25 || part == 0.75) at += swing / 2
      pos[i] = i == n ? p : int(at * p / 16 + 0.5)
    }
    for (i = 0; i < n; i++) {
      b = int(i * step / 4) + 1; split("0 " t[b] " 7 12 " (t[b] + 12) " 19", tones, " ")
      tone = salt > 0 ? tones[int(rand() * 4) + 1] : tones[i % 6 + 1]
      span = pos[i + 1] - pos[i]; sound = int(decay * 44100); if (sound > span) sound = span
      printf "%d %d %.3f\n", span, sound, 440 * exp(log(2) * (r[b] + tone) / 12)
    } }')
  s "${parts[@]}" "$work/layer-$name.wav"
}
if [ "$plucks8" = 1 ]; then layer_vol=$pluck8_vol melodic plucks8 0.5 10 5 pluck; mix+=("$work/layer-plucks8.wav"); fi
if [ "$arpeggio" = 1 ]; then
  layer_vol=$arp_vol melodic arpeggio 0.25 "$arp_len" 0 square
  s "$work/layer-arpeggio.wav" "$work/layer-arpeggio-soft.wav" lowpass 3000
  mix+=("$work/layer-arpeggio-soft.wav")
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
