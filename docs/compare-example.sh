#!/usr/bin/env bash
# Makes the compare picture of the README: a synthetic band mix (chords, bass, kick and
# hi-hats, stereo, 8 s) as a WAVE file and as lame's 128 kbit/s MP3 of it, compared by
# vsatool compare.
#   docs/compare-example.sh [VSATOOL]   (default build/release/vsatool)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="${1:-$root/build/release/vsatool}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work/band.wav" <<'PY'
import math, random, struct, sys, wave
rate, seconds = 44100, 8
random.seed(11)
n = rate * seconds
left = [0.0] * n
right = [0.0] * n
beat = rate // 2
def add(start, samples, pan):
    for i, v in enumerate(samples):
        j = start + i
        if j >= n: break
        left[j] += v * (1 - pan)
        right[j] += v * pan
def note(freq, length, level, decay):
    out = []
    for i in range(int(length * rate)):
        t = i / rate
        env = math.exp(-t * decay) * min(1.0, i / 200)
        out.append(level * env * sum(math.sin(2 * math.pi * freq * h * t) / h ** 1.2
                                     for h in range(1, 12) if freq * h < 21000))
    return out
def kick():
    out, phase = [], 0.0
    for i in range(int(0.25 * rate)):
        t = i / rate
        phase += 2 * math.pi * (50 + 120 * math.exp(-t * 30)) / rate
        out.append(0.6 * math.exp(-t * 12) * math.sin(phase))
    return out
def hat(level):
    out, last = [], 0.0
    for i in range(int(0.1 * rate)):
        w = random.uniform(-1, 1)
        out.append(level * math.exp(-i / rate * 40) * (w - last))
        last = w
    return out
chords = [(220.0, 277.18, 329.63), (196.0, 246.94, 293.66), (174.61, 220.0, 261.63), (196.0, 246.94, 329.63)]
cache = {}
for bar in range(seconds // 2):
    chord = chords[bar % 4]
    for k, f in enumerate(chord):
        cache.setdefault(('n', f), note(f, 2.0, 0.08, 1.2))
        add(bar * 4 * beat, cache[('n', f)], 0.3 + 0.2 * k)
    cache.setdefault(('b', chord[0]), note(chord[0] / 2, 0.5, 0.15, 4))
    for b in range(4):
        add((bar * 4 + b) * beat, cache[('b', chord[0])], 0.5)
        add((bar * 4 + b) * beat, kick() if b % 2 == 0 else hat(0.3), 0.5)
        add((bar * 4 + b) * beat + beat // 2, hat(0.2), 0.7)
peak = max(max(map(abs, left)), max(map(abs, right)))
g = 0.89 / peak
w = wave.open(sys.argv[1], 'wb')
w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
w.writeframes(b''.join(struct.pack('<hh', int(a * g * 32767), int(b * g * 32767)) for a, b in zip(left, right)))
w.close()
PY
lame --quiet -b 128 "$work/band.wav" "$work/band.mp3"
"$tool" compare "$work/band.wav" "$work/band.mp3" "$root/docs/compare-example.png"
