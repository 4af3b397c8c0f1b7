#!/usr/bin/env python3
"""Stream copy (-c copy) measured side by side, on H.264/AAC FLVs:

  1. our copy against a stock ffmpeg.exe of the same FFmpeg sources doing
     the same copy (goal: wall ratio <= 1.10);
  2. our copy against our encode of the same file with preset 2 (row 2 of the
     preset table; goal: <= 0.03);
  3. our copy against reading the file's bytes and writing them once, on the
     host (the physical limit of any copy; printed, no goal).

Runs alternate between the two commands of a pair so that the machine's
noise falls on both alike; each figure is the median of the runs. Inputs: a
90 s 640x360 file and a long 1280x720 one (10 minutes unless told).

usage: bench/converter/copy.sh [BUILD_DIR] [--runs N] [--long-seconds S] [--no-long-encode]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import converter_bench


def make_h264_input(work, name, size, seconds):
    """An H.264/AAC FLV as web video archives hold them."""
    src = os.path.join(work, name + ".flv")
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=%s:rate=25:d=%d" % (size, seconds),
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=%d" % seconds,
                    "-c:v", "libx264", "-preset", "veryfast", "-b:v", "1500k", "-c:a", "aac", "-b:a", "128k",
                    "-f", "flv", src], check=True)
    return src


def byte_copy(src, dst):
    """Reads the file and writes its bytes once: what any copy must at least do."""
    start = time.perf_counter()
    with open(src, "rb") as i, open(dst, "wb") as o:
        while True:
            chunk = i.read(1 << 20)
            if not chunk:
                break
            o.write(chunk)
    return time.perf_counter() - start


def fresh(output, cmd):
    """The command with its output removed first: Quandril gives the converter a
    new name each time, and replacing a file costs a flush to the disk."""
    return ["sh", "-c", 'rm -f "$0"; exec "$@"', output] + cmd


def pair(first, second, runs):
    """Median wall seconds of two commands timed in turn (converter_bench.alternating)."""
    (a, _, _), (b, _, _) = converter_bench.alternating(first, second, runs)
    return a, b


def bench_file(args, work, src, label, encode):
    ours_out, stock_out = os.path.join(work, "ours.mp4"), os.path.join(work, "stock.mp4")
    base = ["-nostdin", "-y", "-i", converter_bench.winpath(src)]
    ours = fresh(ours_out, [args.wine_run, args.converter] + base + ["-c", "copy", converter_bench.winpath(ours_out)])
    stock = fresh(stock_out, [args.wine_run, args.stock] + base + ["-c", "copy", converter_bench.winpath(stock_out)])
    o, s = pair(ours, stock, args.runs)
    print("%-22s copy: ours %7.2f s  stock %7.2f s  ratio %6.3f  (goal <= 1.10)" % (label, o, s, o / s))
    if encode:
        preset = converter_bench.PRESETS[2].split()
        encoded_out = os.path.join(work, "encoded.mp4")
        encode_cmd = fresh(encoded_out, [args.wine_run, args.converter] + base + preset
                           + [converter_bench.winpath(encoded_out)])
        c, e = pair(ours, encode_cmd, args.encode_runs)
        print("%-22s copy %7.2f s  preset 2 encode %8.2f s  ratio %6.4f  (goal <= 0.03)" % (label, c, e, c / e))
    raw = statistics.median(byte_copy(src, os.path.join(work, "bytes.flv")) for _ in range(args.runs))
    print("%-22s copy %7.2f s  bytes read and written once %6.3f s  ratio %7.1f" % (label, o, raw, o / raw))
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    converter_bench.add_program_arguments(ap)
    ap.add_argument("--runs", type=int, default=5, help="runs of each copy")
    ap.add_argument("--encode-runs", type=int, default=1, help="runs of each encode")
    ap.add_argument("--long-seconds", type=int, default=600, help="length of the long file (at least 600)")
    ap.add_argument("--no-long-encode", action="store_true",
                    help="leave out the preset 2 encode of the long file (it takes long under Wine)")
    args = ap.parse_args()
    # The encode side takes row 2 from the shipped preset table, as the
    # converter bench does.
    converter_bench.PRESETS = converter_bench.preset_table.fixed_options(args.wine_run)
    work = tempfile.mkdtemp(prefix="mirovex-copy-bench-")
    try:
        short = make_h264_input(work, "short", "640x360", 90)
        bench_file(args, work, short, "90 s 640x360", True)
        longer = make_h264_input(work, "long", "1280x720", args.long_seconds)
        bench_file(args, work, longer, "%d s 1280x720" % args.long_seconds, not args.no_long_encode)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
