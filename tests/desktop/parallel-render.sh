#!/usr/bin/env bash
# The README's GNU parallel recipe, in parallel's local mode: one korvane-render per file gives the
# same bytes as one --out-dir run over all of them, and the inputs stay where they were.
#   parallel-render.sh KORVANE_RENDER
# Exits 77 (skipped) when GNU parallel is not installed.
set -euo pipefail
render=$1
if ! command -v parallel >/dev/null 2>&1 || ! parallel --version 2>/dev/null | grep -q "GNU parallel"; then
  echo "GNU parallel is not installed (scripts/install-deps installs it): skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/stems" "$work/by-parallel" "$work/by-out-dir"

# Three short stems: stereo 24-bit, stereo 16-bit, mono 16-bit; names with a space and a quote.
python3 - "$work/stems" <<'PY'
import math, struct, sys, wave
def write(path, channels, width, seconds, freq, level):
    rate = 48000
    with wave.open(path, "wb") as w:
        w.setnchannels(channels); w.setsampwidth(width); w.setframerate(rate)
        full = 2 ** (8 * width - 1) - 1
        frames = bytearray()
        for n in range(int(rate * seconds)):
            burst = 1.0 if (n // 6000) % 2 == 0 else 0.2  # loud and quiet stretches: the release works
            for c in range(channels):
                v = int(full * level * burst * math.sin(2 * math.pi * freq * (1 + 0.01 * c) * n / rate))
                frames += v.to_bytes(width, "little", signed=True)
        w.writeframes(bytes(frames))
d = sys.argv[1]
write(d + "/kick loop.wav", 2, 3, 1.0, 60.0, 0.9)
write(d + "/bass.wav", 2, 2, 0.8, 110.0, 0.7)
write(d + "/vox 'lead'.wav", 1, 2, 0.6, 440.0, 0.5)
PY

preset="Drum Bus NY Parallel"
# The README's recipe, with this machine as the only worker (":" is the local host for --sshlogin):
# each output lands beside its input as NAME-out.wav.
(cd "$work" && find stems -name '*.wav' | parallel --sshlogin 2/: --trc {.}-out.wav \
    "$render" {} {.}-out.wav --preset "'$preset'" --quiet)
for f in "$work/stems"/*-out.wav; do
  name=$(basename "$f")
  mv "$f" "$work/by-parallel/${name%-out.wav}.wav"
done
"$render" --preset "$preset" --quiet --out-dir "$work/by-out-dir" "$work/stems"/*.wav

status=0
for f in "$work/by-out-dir"/*.wav; do
  name=$(basename "$f")
  if ! cmp -s "$f" "$work/by-parallel/$name"; then
    echo "differs or missing: $name"
    status=1
  else
    echo "identical: $name ($(stat -c %s "$f") bytes)"
  fi
done
[ "$(ls "$work/by-out-dir" | wc -l)" -eq 3 ] || { echo "expected 3 outputs from --out-dir"; status=1; }
[ "$(ls "$work/stems" | wc -l)" -eq 3 ] || { echo "the inputs did not stay where they were"; status=1; }
exit $status
