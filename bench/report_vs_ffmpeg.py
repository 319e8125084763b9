#!/usr/bin/env python3
"""vsatool report against ffmpeg's ebur128 filter (with its true peak) on one 5-minute
stereo WAVE file.

ffmpeg's filter measures the loudness and the true peak only; vsatool report adds the levels
and the bandwidth of every frame. The two run in turn, pair by pair, and the ratio of each
pair's wall times is printed with the median, so a drifting machine speed cancels out. Then
the peak memory (maximum resident set, from /usr/bin/time) of vsatool report for a 5-minute
and a 60-minute file: the gating histograms and the fixed spectra keep it from growing.

    bench/report_vs_ffmpeg.py [--runs N] [--no-long]

Uses build/release/vsatool (built when missing), sox, ffmpeg and /usr/bin/time.
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "build", "release", "vsatool")


def make_wave(path, seconds):
    # Pink noise under a slow tremolo: the loudness moves, every bin has something in it.
    subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", str(seconds),
                    "pinknoise", "tremolo", "0.1", "60", "gain", "-12"], check=True, stderr=subprocess.DEVNULL)


def wall(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_kib(cmd):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True).stderr
    return int(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-long", action="store_true", help="skip the 60-minute file")
    args = parser.parse_args()
    if not os.access(TOOL, os.X_OK):
        subprocess.run([os.path.join(ROOT, "scripts", "build"), "release"], check=True)
    with tempfile.TemporaryDirectory() as work:
        short = os.path.join(work, "five-minutes.wav")
        make_wave(short, 300)
        ours = [TOOL, "report", short, "--json"]
        ffmpeg = ["ffmpeg", "-hide_banner", "-nostats", "-i", short, "-filter_complex", "ebur128=peak=true",
                  "-f", "null", "-"]
        wall(ours)  # warm the file cache for both
        wall(ffmpeg)
        ratios, ours_times, ffmpeg_times = [], [], []
        for _ in range(args.runs):
            a = wall(ours)
            b = wall(ffmpeg)
            ours_times.append(a)
            ffmpeg_times.append(b)
            ratios.append(a / b)
        print(f"5-minute stereo WAVE, {args.runs} pairs")
        print(f"  vsatool report           median {statistics.median(ours_times):.3f} s")
        print(f"  ffmpeg ebur128=peak=true median {statistics.median(ffmpeg_times):.3f} s")
        print(f"  time ratio vsatool/ffmpeg: median {statistics.median(ratios):.3f} "
              f"(min {min(ratios):.3f}, max {max(ratios):.3f})")
        peak_short = peak_kib(ours)
        print(f"  peak memory: {peak_short / 1024:.1f} MiB (5 minutes)")
        if not args.no_long:
            long = os.path.join(work, "sixty-minutes.wav")
            make_wave(long, 3600)
            peak_long = peak_kib([TOOL, "report", long, "--json"])
            print(f"  peak memory: {peak_long / 1024:.1f} MiB (60 minutes), "
                  f"ratio 60/5 minutes {peak_long / peak_short:.3f}")


if __name__ == "__main__":
    main()
