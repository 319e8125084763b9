#!/usr/bin/env python3
"""vsatool spectrogram against sox's spectrogram on one 5-minute stereo WAVE file.

Both draw 1000 columns with a 2048-point Hann transform and 1025 rows per channel (sox ties
its transform to its height: 2048 points means 1025 rows), 120 dB of range, linear axis.
vsatool runs on its default threads (one per processor; --threads N for another number),
and the processors this process may use are printed with the figures. The two run in turn,
pair by pair, and the ratio of each pair's wall times is printed with the median, so a
drifting machine speed cancels out. Then vsatool on one thread against vsatool on its
threads, the same way. Then the peak memory (maximum resident set, from /usr/bin/time) of
vsatool on its threads for a 5-minute and a 60-minute file: it should not grow with the
length.

    bench/spectrogram_vs_sox.py [--runs N] [--threads N] [--no-long]

Uses build/release/vsatool (built when missing), sox and /usr/bin/time.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "build", "release", "vsatool")


def make_wave(path, seconds):
    # Pink noise under a slow sweep: every row and column has something to show.
    subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", str(seconds),
                    "pinknoise", "gain", "-10", "synth", str(seconds), "sine", "mix", "200-12000"],
                   check=True, stderr=subprocess.DEVNULL)


def wall(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_kib(cmd):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True).stderr
    return int(out.strip().splitlines()[-1])


def pairs(first, second, runs):
    """Wall times of the two commands run in turn, and each pair's ratio first/second."""
    wall(first)  # warm the file cache for both
    wall(second)
    a_times, b_times, ratios = [], [], []
    for _ in range(runs):
        a = wall(first)
        b = wall(second)
        a_times.append(a)
        b_times.append(b)
        ratios.append(a / b)
    return a_times, b_times, ratios


def say_ratio(what, ratios):
    print(f"  {what}: median {statistics.median(ratios):.3f} "
          f"(min {min(ratios):.3f}, max {max(ratios):.3f})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--threads", type=int, default=0,
                        help="vsatool's worker threads (default: its own, one per processor)")
    parser.add_argument("--no-long", action="store_true", help="skip the 60-minute file")
    args = parser.parse_args()
    if not os.access(TOOL, os.X_OK):
        subprocess.run([os.path.join(ROOT, "scripts", "build"), "release"], check=True)
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    threads = ["--threads", str(args.threads)] if args.threads > 0 else []
    threads_said = str(args.threads) if args.threads > 0 else f"default ({cores})"
    with tempfile.TemporaryDirectory() as work:
        short = os.path.join(work, "five-minutes.wav")
        make_wave(short, 300)
        ours_png = os.path.join(work, "ours.png")
        one_png = os.path.join(work, "one.png")
        sox_png = os.path.join(work, "sox.png")
        picture = ["--size", "1128x2124", "--fft", "2048", "--window", "hanning", "--linear", "--range", "120"]
        ours = [TOOL, "spectrogram", short, ours_png] + picture + threads
        one = [TOOL, "spectrogram", short, one_png] + picture + ["--threads", "1"]
        sox = ["sox", short, "-n", "spectrogram", "-x", "1000", "-y", "1025", "-z", "120", "-o", sox_png]
        print(f"{cores} processors for this process; vsatool threads: {threads_said}")
        ours_times, sox_times, ratios = pairs(ours, sox, args.runs)
        print(f"5-minute stereo WAVE, {args.runs} pairs")
        print(f"  vsatool spectrogram  median {statistics.median(ours_times):.3f} s")
        print(f"  sox spectrogram      median {statistics.median(sox_times):.3f} s")
        say_ratio("time ratio vsatool/sox", ratios)
        one_times, many_times, ratios = pairs(one, ours, args.runs)
        print(f"  vsatool --threads 1  median {statistics.median(one_times):.3f} s")
        print(f"  vsatool threads {threads_said}  median {statistics.median(many_times):.3f} s")
        say_ratio(f"time ratio one thread/{threads_said} threads", ratios)
        with open(one_png, "rb") as a, open(ours_png, "rb") as b:
            print(f"  the two PNGs are {'the same' if a.read() == b.read() else 'DIFFERENT'} byte for byte")
        default = [TOOL, "spectrogram", short, ours_png] + threads
        peak_short = peak_kib(default)
        print(f"  peak memory, default picture: {peak_short / 1024:.1f} MiB (5 minutes)")
        if not args.no_long:
            long = os.path.join(work, "sixty-minutes.wav")
            make_wave(long, 3600)
            peak_long = peak_kib([TOOL, "spectrogram", long, ours_png] + threads)
            print(f"  peak memory, default picture: {peak_long / 1024:.1f} MiB (60 minutes); "
                  f"ratio 60/5 minutes {peak_long / peak_short:.3f}")
            peak_eight = peak_kib([TOOL, "spectrogram", long, ours_png, "--threads", "8"])
            print(f"  peak memory, default picture, --threads 8: {peak_eight / 1024:.1f} MiB (60 minutes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
