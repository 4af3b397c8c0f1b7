#!/usr/bin/env python3
"""mirovex.exe against a stock ffmpeg.exe of the same FFmpeg sources.

Both convert the same FLV with the same preset; the stock program gets the
preset with today's names (aac for libvo_aacenc, rc-lookahead for
rc_lookahead), which it needs. Runs alternate between the two so that the
machine's noise falls on both alike. Reported per preset: the median wall
time of each and their ratio (ours / stock), the same for CPU time (user and
system, steadier than wall time on a shared machine), and each one's peak resident memory
(the Wine process's maximum RSS, Wine's own share included in both).

A second table gives each program's fixed costs: a probe of the input
(start-up, opening the file, clean-up: the run the application makes before
each conversion) and the time from "q" on standard input to the process's end
in the middle of a conversion.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "presets"))
import preset_table  # noqa: E402

# The fixed rows of the shipped preset table, read from the program (main).
PRESETS = None


def stock_form(preset):
    return preset.replace("libvo_aacenc", "aac").replace("-rc_lookahead", "-rc-lookahead")


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def timed(cmd):
    """Wall seconds, CPU seconds and peak RSS in MiB of one run (the Wine process is our child)."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    err = p.stderr.read().decode("utf-8", "replace")
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("run failed (%d): %s\n%s" % (p.returncode, " ".join(cmd), err[-2000:]))
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def probe_seconds(cmd):
    """Wall seconds of a run that only describes the input (it exits 1 by design)."""
    start = time.perf_counter()
    subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def quit_seconds(args, program_and_options):
    """Seconds from the first "q" to the process's end, through the test suite's stop
    driver: a Windows pipe as the application uses (stock FFmpeg cannot read "q" from a
    host pipe under Wine), "q" every 300 ms once the output has a media time."""
    line = " ".join('"%s"' % a if " " in a else a for a in program_and_options)
    p = subprocess.run([args.wine_run, args.stop_driver, line], capture_output=True)
    m = re.search(rb"stop_ms=(-?\d+)", p.stdout)
    if not m or int(m.group(1)) < 0:
        sys.exit("no stop measured: %s" % p.stdout[-1500:].decode("utf-8", "replace"))
    return int(m.group(1)) / 1000.0


def fixed_costs(args, src, work):
    print("\nfixed costs (median of %d, alternating): probe = start-up, open, clean-up; "
          "q = from the byte to the process's end (preset 3)" % args.runs)
    print("%-7s %9s %9s %7s" % ("", "ours s", "stock s", "ratio"))
    probe = {"ours": [], "stock": []}
    quit = {"ours": [], "stock": []}
    preset = PRESETS[3]
    for run in range(args.runs):
        order = ["ours", "stock"] if run % 2 == 0 else ["stock", "ours"]
        for who in order:
            program = args.converter if who == "ours" else args.stock
            form = preset if who == "ours" else stock_form(preset)
            probe[who].append(probe_seconds([args.wine_run, program, "-i", winpath(src)]))
            out = os.path.join(work, who + "-q.mp4")
            quit[who].append(quit_seconds(args, [winpath(program), "-y", "-i", winpath(src)] + form.split()
                                          + [winpath(out)]))
    for name, table in (("probe", probe), ("q", quit)):
        o, s = statistics.median(table["ours"]), statistics.median(table["stock"])
        print("%-7s %9.3f %9.3f %7.3f" % (name, o, s, o / s))


def make_input(work, size, seconds):
    """The test FLV: Sorenson video and MP3 audio, as FLV files mostly are."""
    src = os.path.join(work, "in.flv")
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=%s:rate=25:d=%d" % (size, seconds),
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=%d" % seconds,
                    "-c:v", "flv1", "-b:v", "800k", "-c:a", "libmp3lame", "-b:a", "96k", src], check=True)
    return src


def alternating(first, second, runs):
    """Times two commands in turn, the order swapped every run so that the
    machine's noise falls on both alike, after one unmeasured run of the first
    (file cache, Wine). Returns each one's median wall and CPU seconds and
    peak MiB."""
    timed(first)
    tables = (([], [], []), ([], [], []))
    for run in range(runs):
        pair = [(first, tables[0]), (second, tables[1])]
        if run % 2:
            pair.reverse()
        for cmd, (walls, cpus, mems) in pair:
            wall, cpu, mem = timed(cmd)
            walls.append(wall)
            cpus.append(cpu)
            mems.append(mem)
    return [(statistics.median(walls), statistics.median(cpus), max(mems)) for walls, cpus, mems in tables]


def print_header(first, second):
    print("%-7s %9s %9s %7s %9s %9s %9s %10s %10s" % (
        "preset", first + " s", second + " s", "ratio", first + " cpu", second + " cpu", "cpu ratio",
        first + " MiB", second + " MiB"))


def print_row(index, first, second):
    (wa, ca, ma), (wb, cb, mb) = first, second
    print("%-7d %9.2f %9.2f %7.3f %9.2f %9.2f %9.3f %10.1f %10.1f" % (index, wa, wb, wa / wb, ca, cb, ca / cb, ma, mb))
    sys.stdout.flush()


def add_program_arguments(ap):
    """The programs compared: Wine's runner, our converter, the stock ffmpeg.exe."""
    ap.add_argument("--wine-run", required=True)
    ap.add_argument("--converter", required=True)
    ap.add_argument("--stock", required=True)


def main():
    global PRESETS
    ap = argparse.ArgumentParser()
    add_program_arguments(ap)
    ap.add_argument("--stop-driver", required=True, help="converter_stop_driver.exe of the test suite")
    ap.add_argument("--runs", type=int, default=5, help="runs of each program per preset")
    ap.add_argument("--presets", default="0,2,3", help="comma-separated preset indexes")
    ap.add_argument("--seconds", type=int, default=20, help="length of the test FLV")
    ap.add_argument("--size", default="640x360", help="picture size of the test FLV")
    ap.add_argument("--no-fixed-costs", action="store_true", help="leave out the probe and q timings")
    args = ap.parse_args()
    PRESETS = preset_table.fixed_options(args.wine_run)

    work = tempfile.mkdtemp(prefix="mirovex-bench-")
    try:
        src = make_input(work, args.size, args.seconds)
        print("input: %d s FLV, Sorenson %s 25 fps + MP3 44.1 kHz; %d alternating runs each"
              % (args.seconds, args.size, args.runs))
        print_header("ours", "stock")
        for index in [int(i) for i in args.presets.split(",")]:
            preset = PRESETS[index]
            out_ours, out_stock = os.path.join(work, "ours.mp4"), os.path.join(work, "stock.mp4")
            ours_cmd = [args.wine_run, args.converter, "-nostdin", "-y", "-i", winpath(src)] + preset.split() + [winpath(out_ours)]
            stock_cmd = [args.wine_run, args.stock, "-nostdin", "-y", "-i", winpath(src)] + stock_form(preset).split() + [winpath(out_stock)]
            print_row(index, *alternating(ours_cmd, stock_cmd, args.runs))
        if not args.no_fixed_costs:
            fixed_costs(args, src, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
