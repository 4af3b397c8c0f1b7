#!/usr/bin/env python3
"""A batch through Quandril's window against the converter alone.

Ten 10-second FLV files (Sorenson video and MP3 audio, as FLV files mostly
are; --files and --codecs h264-aac for other batches, such as twenty H.264
and AAC files on the preset that copies them) are converted with one preset
twice, side by side in one run:

- alone: core/mirovex.exe on each file with the command line of the
  application's converting script, started and timed inside Wine by
  batch_reference.exe, one after the other;
- through the window: Quandril.exe started from a copy of the dist folder and
  driven by e2e_driver.exe: the ten files added, the preset chosen, Convert,
  timed from the click to the "Complete" line.

It prints the batch's wall time over the sum of the converter-alone times
(goal: at most 1.05 for a preset that encodes, 2.0 for the one that copies), the time from Convert to the first percentage shown,
and, in a second Convert of the same list, the time from Yes on the stop
question to the progress window closing. Before the rounds it adds --add
files (default 700) at once through the open-file dialog and prints the time
from Open to the list holding them.

Where the time of a file goes: the window's run has Wine stamp the engine's
step traces ("step ..." on the debugger output) and the creation of every
process (WINEDEBUG=+timestamp,+pid,+debugstr,+process). The breakdown gives, per
step of a file, the mean time from the step before, and for the stopped run
the steps from the stop request to the run's end.

usage: bench/batch/run.sh [BUILD_DIR] [--rounds N] [--preset I] [--files N] [--codecs C] [--seconds S] [--size WxH] [--add N] [--trace FILE] [--desktop]

The converter's work per file grows with the frame size while the
application's work per file (a probe and a converting script through cmd.exe)
does not, so the ratio depends on the size: give the one you care about.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import e2e_test  # noqa: E402  (the Wine prefix and the path helpers)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "presets"))
import preset_table  # noqa: E402

PRESETS = None  # the shipped preset table, read from the program (main)
COUNTER = re.compile(r"^(\d+) / (\d+) \((\d+)%\)$")
FILES = 10  # --files changes it
# The sources' codecs: Sorenson and MP3 as most FLV files hold, or H.264 and
# AAC, which the no-re-encoding preset copies unchanged.
CODECS = {"flv1-mp3": ["-c:v", "flv1", "-c:a", "libmp3lame"],
          "h264-aac": ["-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac"]}
TRACES = []  # the Wine debug output of each driver run


TRACE = re.compile(r"(\d+)\.(\d{3}):([0-9a-f]{4,}):[0-9a-f]{4,}:\w+:(\w+):(\w+) (.*)$")
# The steps of one file, in their order; "converter started" is the
# converter's process being created by cmd.exe (the probe's, then the
# conversion's).
FILE_STEPS = ["task start", "probe script written", "probe started", "converter started", "probe ended",
              "probe read", "conversion script written", "conversion started", "converter started",
              "first progress", "converter ended", "renamed", "task done"]
STOP_STEPS = ["stop requested", "first q", "converter ended", "run finished"]


def trace_events(text):
    """(ms, step) of the engine's steps and of the converter's starts, in time order."""
    events = []
    engine_pid = None
    for line in text.splitlines():
        m = TRACE.search(line)
        if not m:
            continue
        ms = int(m.group(1)) * 1000 + int(m.group(2))
        pid, channel, function, message = m.group(3), m.group(4), m.group(5), m.group(6)
        if function.startswith("OutputDebugString") and '"step ' in message:
            engine_pid = pid
            step = message.split('"step ', 1)[1].split("\\n", 1)[0]
            events.append((ms, step, pid))
        elif channel == "process" and function == "CreateProcessInternalW" and "mirovex.exe" in message.lower():
            events.append((ms, "converter started", pid))
    return [(ms, step) for ms, step, pid in events if step != "converter started" or pid != engine_pid]


def split_runs(events):
    runs, current = [], []
    for event in events:
        current.append(event)
        if event[1] == "run finished":
            runs.append(current)
            current = []
    return runs


def step_means(run_events, steps):
    """Mean ms between consecutive steps of `steps` (a step not seen is skipped), over the files of a run."""
    files, current = [], None
    for ms, step in run_events:
        if step == steps[0]:
            current = []
            files.append(current)
        if current is not None:
            current.append((ms, step))
    intervals = {}
    for events in files:
        position, last = 0, None
        for ms, step in events:
            if step not in steps[position:]:
                continue
            index = steps.index(step, position)
            if last is not None:
                intervals.setdefault((last[1], index), []).append(ms - last[0])
            last, position = (ms, index), index + 1
    return [(steps[a], steps[b], statistics.mean(v), len(v)) for (a, b), v in sorted(intervals.items())]


def print_breakdown(text):
    runs = split_runs(trace_events(text))
    if len(runs) < 2:
        print("breakdown: no step traces found (is this Quandril built with them?)")
        return
    print("where the time of a file goes (batch run, mean over files, ms):")
    for before, after, mean, count in step_means(runs[0], FILE_STEPS):
        print("  %-26s -> %-26s %7.0f  (%d)" % (before, after, mean, count))
    starts = [ms for ms, step in runs[0] if step == "task start"]
    if len(starts) > 1:
        print("  %-57s %7.0f" % ("task start -> next task start", (starts[-1] - starts[0]) / (len(starts) - 1)))
    print("stopped run, ms:")
    for before, after, mean, count in step_means(runs[1], STOP_STEPS):
        print("  %-26s -> %-26s %7.0f" % (before, after, mean))


def drive(wine, root, name, steps, debug=None):
    steps_path = os.path.join(root, "steps-%s.txt" % name)
    facts_path = os.path.join(root, "facts-%s.txt" % name)
    with open(steps_path, "w", encoding="utf-8", newline="\r\n") as f:
        for step in steps:
            f.write("\t".join(step) + "\n")
    quiet = wine.env
    # The driver looks at the window every 100 ms instead of the tests' 15 ms:
    # its looks would otherwise take a measurable share of the CPU from the
    # converter (ratio 1.34 against 1.17 at 200 ms, 480x360, preset 3).
    wine.env = dict(quiet, E2E_WATCH_MS="100")
    if debug:
        wine.env["WINEDEBUG"] = debug
    try:
        result = wine.run([ARGS.driver, e2e_test.winpath(steps_path), e2e_test.winpath(facts_path)], timeout=1800)
    finally:
        wine.env = quiet
    with open(facts_path, encoding="utf-8", errors="replace") as f:
        facts = f.read().splitlines()
    if result.returncode != 0 or not facts or facts[-1] != "end":
        sys.exit("driver failed (%s):\n%s" % (name, "\n".join(facts)))
    TRACES.append(result.stderr.decode("utf-8", "replace"))
    return facts


def reference(wine, root, name, commands):
    commands_path = os.path.join(root, "commands-%s.txt" % name)
    facts_path = os.path.join(root, "facts-%s.txt" % name)
    with open(commands_path, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(commands) + "\n")
    result = wine.run([ARGS.reference, e2e_test.winpath(commands_path), e2e_test.winpath(facts_path)],
                      timeout=1800)
    with open(facts_path, encoding="utf-8", errors="replace") as f:
        facts = f.read().splitlines()
    if result.returncode != 0 or not facts or facts[-1] != "end":
        sys.exit("reference runs failed (%s):\n%s" % (name, "\n".join(facts)))
    return facts


def blocks(facts):
    out, current = [], None
    for fact in facts:
        if fact.startswith("step\t"):
            current = [] if fact.startswith("step\tconvert") else None
            if current is not None:
                out.append(current)
        elif current is not None:
            current.append(fact)
    return out


def stamp(line):
    return int(line.split("\t")[0].split()[1])


def reference_options(preset, source, work):
    """The options the window hands the converter for `source` (a host path):
    a per-file preset's choice from the source's probe, as the engine makes it."""
    if not preset.per_file:
        return preset.parameters
    wine_run = os.path.join(ARGS.build, "wine-run")
    probe = subprocess.run([wine_run, os.path.join(ARGS.build, "dist", "core", "mirovex.exe"), "-i",
                            e2e_test.winpath(source)], stdin=subprocess.DEVNULL, capture_output=True)
    text = os.path.join(work, "probe.txt")
    with open(text, "wb") as f:
        f.write(probe.stderr)
    return preset_table.file_options(wine_run, preset.index, text)


def one_round(wine, root, app, sources, names, preset, number):
    exe = os.path.join(app, "Quandril.exe")
    converter = e2e_test.winpath(os.path.join(app, "core", "mirovex.exe"))
    alone = os.path.join(root, "alone-%d" % number)
    batch = os.path.join(root, "batch-%d" % number)
    stopped = os.path.join(root, "stop-%d" % number)
    for folder in (alone, batch, stopped):
        os.makedirs(folder)

    commands = []
    for name in names:
        out = e2e_test.winpath(os.path.join(alone, os.path.splitext(name)[0] + ".mp4"))
        source = e2e_test.winpath(os.path.join(sources, name))
        options = reference_options(PRESETS[preset], os.path.join(sources, name), root)
        commands.append('"%s" -y -i "%s" %s "%s"' % (converter, source, options, out))

    def run_alone():
        return [int(f.split()[1]) for f in reference(wine, root, "alone-%d" % number, commands)
                if f.startswith("timed ")]

    def run_window():
        facts = drive(wine, root, "window-%d" % number, [
            ["start", e2e_test.winpath(exe)],
            ["addmany", e2e_test.winpath(sources)] + names,
            ["preset", str(preset)],
            ["folder", e2e_test.winpath(batch)],
            ["convert", "-", "-"],
            ["folder", e2e_test.winpath(stopped)],
            ["convert", "-", "1"],
            ["close"],
        ], debug="+timestamp,+pid,+debugstr,+process")
        return facts, TRACES[-1]

    # Alternate which side goes first, so neither always meets a warmer machine.
    if number % 2 == 0:
        alone_ms = run_alone()
        facts, trace = run_window()
    else:
        facts, trace = run_window()
        alone_ms = run_alone()
    run, stop = blocks(facts)
    complete = [stamp(f) for f in run if f.startswith("complete ")][0]
    counters = [(stamp(f), f.split("\t")[1]) for f in run if f.startswith("progress ")]
    first_shown = next(t for t, c in counters if COUNTER.match(c))
    first_moving = next(t for t, c in counters if COUNTER.match(c) and int(COUNTER.match(c).group(3)) > 0)
    stop_ms = [int(f.split()[1]) for f in stop if f.startswith("stop_closed ")][0]
    converted = len([n for n in os.listdir(batch) if n.endswith(".mp4")])
    return {"alone": sum(alone_ms), "batch": complete, "first_shown": first_shown, "first_moving": first_moving,
            "stop": stop_ms, "converted": converted, "alone_each": alone_ms, "trace": trace}


def adding(wine, root, app, count):
    """Milliseconds from Open in the file dialog to the dialog gone and to `count` files in the list."""
    folder = os.path.join(root, "many")
    os.makedirs(folder)
    names = ["holiday video number %04d from the old camera.flv" % i for i in range(count)]
    for name in names:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"FLV")
    facts = drive(wine, root, "add-%d" % count, [
        ["start", e2e_test.winpath(os.path.join(app, "Quandril.exe"))],
        ["addmany", e2e_test.winpath(folder)] + names,
        ["close"],
    ])
    listed = [int(f.split()[1]) for f in facts if f.startswith("count ")][0]
    if listed != count:
        sys.exit("added %d of %d files" % (listed, count))
    closed = [int(f.split()[1]) for f in facts if f.startswith("dialog_closed_ms ")][0]
    return closed, [int(f.split()[1]) for f in facts if f.startswith("added_ms ")][0]


def main():
    global ARGS, FILES, PRESETS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--preset", type=int, default=0)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--size", default="320x240", help="frame size of the sources")
    parser.add_argument("--files", type=int, default=FILES, help="files in the batch")
    parser.add_argument("--codecs", choices=sorted(CODECS), default="flv1-mp3", help="the sources' codecs")
    parser.add_argument("--add", type=int, default=700, help="files added at once through the file dialog")
    parser.add_argument("--trace", help="also write the Wine trace of the window's runs to this file")
    parser.add_argument("--desktop", action="store_true",
                        help="run the windows inside a Wine desktop, as on Windows with a window manager")
    ARGS = parser.parse_args()
    FILES = ARGS.files
    PRESETS = preset_table.read(os.path.join(ARGS.build, "wine-run"))
    if not os.environ.get("DISPLAY"):
        sys.exit("run through bench/batch/run.sh (it brings a display)")

    root = tempfile.mkdtemp(prefix="quandril bench ")
    try:
        app = os.path.join(root, "Quandril app")
        shutil.copytree(os.path.join(ARGS.build, "dist"), app)
        sources = os.path.join(root, "clips")
        os.makedirs(sources)
        names = ["clip %02d.flv" % i for i in range(FILES)]
        for i, name in enumerate(names):
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=%s:rate=25:d=%d" % (ARGS.size, ARGS.seconds), "-f", "lavfi", "-i",
                            "sine=frequency=%d:sample_rate=44100:d=%d" % (300 + 20 * i, ARGS.seconds),
                           ] + CODECS[ARGS.codecs] + [os.path.join(sources, name)], check=True)
        wine = e2e_test.Wine(ARGS.build, "bench-wineprefix")
        if ARGS.desktop:
            # Without a window manager, Wine waits up to 2 s for the X server
            # each time it hides a top-level window (a closing message box or
            # dialog); inside a Wine desktop its windows are not X windows.
            for key, name, value in ((r"HKCU\Software\Wine\Explorer", "Desktop", "Bench"),
                                     (r"HKCU\Software\Wine\Explorer\Desktops", "Bench", "1280x1024")):
                wine.run(["reg", "add", key, "/v", name, "/d", value, "/f"])
        try:
            add_ms = adding(wine, root, app, ARGS.add) if ARGS.add > 0 else None
            results = [one_round(wine, root, app, sources, names, ARGS.preset, n) for n in range(ARGS.rounds)]
        finally:
            wine.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)

    if add_ms is not None:
        print("%d files added through the file dialog: %d ms from Open to all listed (goal under 2000), "
              "of which %d ms until the file dialog had gone" % (ARGS.add, add_ms[1], add_ms[0]))
    if not results:
        return
    print("%d files of %d s at %s, preset %d, %d round(s)" % (FILES, ARGS.seconds, ARGS.size, ARGS.preset,
                                                              ARGS.rounds))
    print("%-6s %10s %10s %7s %14s %14s %10s %9s" % ("round", "alone ms", "batch ms", "ratio", "first shown ms",
                                                     "first >0% ms", "stop ms", "converted"))
    for n, r in enumerate(results):
        print("%-6d %10d %10d %7.3f %14d %14d %10d %9d" % (n, r["alone"], r["batch"], r["batch"] / r["alone"],
                                                           r["first_shown"], r["first_moving"], r["stop"],
                                                           r["converted"]))
    ratios = [r["batch"] / r["alone"] for r in results]
    # An encode dwarfs a file's own costs in a run (two interpreter starts
    # and the probe); a copy of about a second does not.
    goal = "2.0" if PRESETS[ARGS.preset].per_file else "1.05"
    print("ratio batch / sum of alone: median %.3f (goal at most %s)" % (statistics.median(ratios), goal))
    print("converter alone per file, ms: " + " ".join(str(t) for t in results[0]["alone_each"]))
    for n, r in enumerate(results):
        print("round %d:" % n)
        print_breakdown(r["trace"])
    if ARGS.trace:
        with open(ARGS.trace, "w", encoding="utf-8") as f:
            f.write("".join(r["trace"] for r in results))


if __name__ == "__main__":
    main()
