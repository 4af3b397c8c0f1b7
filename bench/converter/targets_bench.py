#!/usr/bin/env python3
"""The win32 core/mirovex.exe against the win64 one, side by side in one run.

Both convert the same FLV with the same preset, in the same 64-bit Wine
prefix (the 32-bit one through WoW64, as on 64-bit Windows, where either
could be installed), in alternating runs. Reported per preset: each one's
median wall time and their ratio (win32 / win64), the same for CPU time, and
each one's peak resident memory.

usage: bench/converter/targets.sh [--runs N] [--presets I,J] [--seconds S] [--size WxH]
"""
import argparse
import os
import shutil
import tempfile

import converter_bench


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine-run32", required=True, help="the win32 tree's wine-run")
    ap.add_argument("--wine-run64", required=True, help="the win64 tree's wine-run")
    ap.add_argument("--converter32", required=True)
    ap.add_argument("--converter64", required=True)
    ap.add_argument("--runs", type=int, default=3, help="runs of each converter per preset")
    ap.add_argument("--presets", default="2", help="comma-separated preset indexes")
    ap.add_argument("--seconds", type=int, default=30, help="length of the test FLV")
    ap.add_argument("--size", default="640x360", help="picture size of the test FLV")
    args = ap.parse_args()
    # Both in the session's prefix, served by its one wineserver.
    os.environ["QUANDRIL_WINEPREFIX"] = os.environ["WINEPREFIX"]
    converter_bench.PRESETS = converter_bench.preset_table.fixed_options(args.wine_run64)

    work = tempfile.mkdtemp(prefix="mirovex-targets-")
    try:
        src = converter_bench.make_input(work, args.size, args.seconds)
        print("input: %d s FLV, Sorenson %s 25 fps + MP3 44.1 kHz; %d alternating runs each"
              % (args.seconds, args.size, args.runs))
        converter_bench.print_header("win32", "win64")
        for index in [int(i) for i in args.presets.split(",")]:
            preset = converter_bench.PRESETS[index].split()
            src_arg = ["-nostdin", "-y", "-i", converter_bench.winpath(src)]
            cmd32 = [args.wine_run32, args.converter32] + src_arg + preset + [converter_bench.winpath(os.path.join(work, "win32.mp4"))]
            cmd64 = [args.wine_run64, args.converter64] + src_arg + preset + [converter_bench.winpath(os.path.join(work, "win64.mp4"))]
            converter_bench.print_row(index, *converter_bench.alternating(cmd32, cmd64, args.runs))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
