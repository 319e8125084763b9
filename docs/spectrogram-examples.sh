#!/usr/bin/env bash
# Makes the spectrogram pictures of the README: a synthetic band mix (chords, bass, kick,
# hi-hats) encoded with lame at 128 kbit/s and with flac, and a live-like recording
# (pink noise, 50 Hz hum, a clipped tone burst), each drawn by vsatool spectrogram.
#   docs/spectrogram-examples.sh [VSATOOL]   (default build/release/vsatool)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="${1:-$root/build/release/vsatool}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work/band.wav" <<'PY'
# The band mix: chords, bass, kick and hi-hats on a 120 bpm grid, stereo, 20 s.
import math, random, struct, sys, wave
rate, seconds = 44100, 20
random.seed(7)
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
    m = int(length * rate)
    out = []
    for i in range(m):
        t = i / rate
        env = math.exp(-t * decay) * min(1.0, i / 200)
        v = sum(math.sin(2 * math.pi * freq * h * t) / h ** 1.3 for h in range(1, 9) if freq * h < 20000)
        out.append(level * env * v)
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
    for i in range(int(0.08 * rate)):
        w = random.uniform(-1, 1)
        out.append(level * math.exp(-i / rate * 60) * (w - last))
        last = w
    return out
chords = [(220.0, 277.18, 329.63), (196.0, 246.94, 293.66), (174.61, 220.0, 261.63), (196.0, 246.94, 329.63)]
cache = {}
for bar in range(seconds // 2):
    chord = chords[bar % 4]
    for k, f in enumerate(chord):
        key = ('n', f)
        if key not in cache: cache[key] = note(f, 2.0, 0.08, 1.5)
        add(bar * 4 * beat, cache[key], 0.3 + 0.2 * k)
    key = ('b', chord[0])
    if key not in cache: cache[key] = note(chord[0] / 2, 0.5, 0.15, 4)
    for b in range(4):
        add((bar * 4 + b) * beat, cache[key], 0.5)
        add((bar * 4 + b) * beat, kick() if b % 2 == 0 else hat(0.25), 0.5)
        add((bar * 4 + b) * beat + beat // 2, hat(0.15), 0.7)
peak = max(max(map(abs, left)), max(map(abs, right)))
g = 0.89 / peak
w = wave.open(sys.argv[1], 'wb')
w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
frames = bytearray()
for a, b in zip(left, right):
    frames += struct.pack('<hh', int(a * g * 32767), int(b * g * 32767))
w.writeframes(bytes(frames))
w.close()
PY
lame --quiet -b 128 "$work/band.wav" "$work/band.mp3"
flac --silent --force -o "$work/band.flac" "$work/band.wav"
sox -n -r 48000 -b 24 -c 2 "$work/pink.wav" synth 20 pinknoise gain -28
sox -n -r 48000 -b 24 -c 2 "$work/hum.wav" synth 20 square 50 gain -36 lowpass 1200
sox -n -r 48000 -b 24 -c 2 "$work/burst.wav" synth 0.8 sine 2000 gain 6 pad 12 7.2 2>/dev/null
sox -m "$work/pink.wav" "$work/hum.wav" "$work/burst.wav" -b 24 "$work/live-noise.wav" 2>/dev/null

"$tool" spectrogram "$work/band.mp3" "$root/docs/spectrogram-mp3.png" --linear
"$tool" spectrogram "$work/band.flac" "$root/docs/spectrogram-flac.png" --linear
"$tool" spectrogram "$work/live-noise.wav" "$root/docs/spectrogram-noise.png" --fft 8192
