#!/usr/bin/env python3
"""Whole batches through Quandril's window, under Wine and Xvfb.

Quandril.exe runs from a copy of the dist folder (with its real
core/mirovex.exe and brivaneupdate.dll) as its own process, and e2e_driver.exe
drives it only through its windows: Add through the open-file dialog, a preset
from the combo box, a typed output folder, Convert, the replace questions,
Stop (No, then Yes), Close, and the close box of the main window. The FLV
sources are made at test time with the host's ffmpeg. Afterwards this side
checks every output with ffprobe, the list selection, the registry after each
close, that the sources are untouched and that no work file is left. A run of
its own converts a few sources with the preset that copies what MP4 holds:
their copied packets, their timing and their dates are checked against the
sources.

The runs use a Wine prefix of their own (<build>/e2e-wineprefix): other test
programs of the tree share the build's prefix, write the same registry value
and make work files in the same folders, so checks of "nothing left behind"
would race with them there.

Names outside ASCII: the engine hands them to cmd.exe through the script's
environment, so they reach the converter exactly, under Wine too. Should one
fail, it must fail cleanly: no output, unselected, the source untouched. The
test asserts that its selection and the summary match a correct output,
whichever way it goes.
"""
import argparse
import calendar
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "presets"))
import preset_table  # noqa: E402

ARGS = None
RUNS = None  # the facts of every run, made once for all checks

# ffmpeg arguments per fixture: several codecs; names that a batch script or
# the open-file dialog could mishandle. The letter in front fixes list order.
LAVFI = ["-f", "lavfi", "-i"]
FIXTURES = {
    "a clip (sorenson + mp3).flv": LAVFI + ["testsrc=size=320x240:rate=25:d=3"] + LAVFI
    + ["sine=frequency=440:sample_rate=44100:d=3"] + ["-c:v", "flv1", "-c:a", "libmp3lame"],
    "b h264 & aac 100%.flv": LAVFI + ["testsrc=size=320x240:rate=30:d=3"] + LAVFI
    + ["sine=frequency=330:sample_rate=44100:d=3"] + ["-c:v", "libx264", "-c:a", "aac"],
    # Long enough that Stop, No, Stop and Yes (a few seconds of message boxes)
    # all fall within it, also where the converter runs at several times real time.
    "bb long (stop).flv": LAVFI + ["testsrc=size=320x240:rate=25:d=60"] + LAVFI
    + ["sine=sample_rate=44100:d=60"] + ["-c:v", "flv1", "-c:a", "libmp3lame"],
    "c nelly! it's.flv": LAVFI + ["testsrc=size=176x144:rate=15:d=3"] + LAVFI
    + ["sine=sample_rate=22050:d=3"] + ["-c:v", "flv1", "-c:a", "nellymoser", "-ar", "22050"],
    "d video only.flv": LAVFI + ["testsrc=size=320x240:rate=25:d=2"] + ["-c:v", "flv1"],
    "f \u00fcn\u00efc\u00f6de-\u65e5\u672c.flv": LAVFI + ["testsrc=size=320x240:rate=25:d=2"] + LAVFI
    + ["sine=sample_rate=44100:d=2"] + ["-c:v", "flv1", "-c:a", "libmp3lame"],
}
BROKEN = "e broken.flv"  # an FLV name over bytes that are no FLV
NON_ASCII = "f \u00fcn\u00efc\u00f6de-\u65e5\u672c.flv"
WITH_AUDIO = {"a clip (sorenson + mp3).flv", "b h264 & aac 100%.flv", "bb long (stop).flv",
              "c nelly! it's.flv", NON_ASCII}

PRESET_NAMES = None  # the shipped table's names, read from the program (main)
# What each preset leaves in the output: x264's settings text, and the frame.
PRESET_X264 = ["crf=35.0", "crf=15.0", "crf=25.0", "bitrate=1250", "bitrate=1250"]
PRESET_FRAME = [None, None, None, (640, 480, "4:3"), (704, 384, "16:9")]

REG_KEY = r"HKCU\Software\Brivane Media Converter\mp4"
COUNTER = re.compile(r"^(\d+) / (\d+) \((\d+)%\)$")


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                         capture_output=True, check=True).stdout
    return json.loads(out)


class Wine:
    """The build tree's wine-run on a prefix of this test's own, kept alive
    between the runs. wine-run makes the prefix, and makes it anew when the
    Wine installed has changed since."""

    def __init__(self, build, name="e2e-wineprefix"):
        self.wine_run = os.path.join(os.path.abspath(build), "wine-run")
        self.prefix = os.path.join(os.path.abspath(build), name)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, QUANDRIL_WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        # A closed port on this machine: the update check ends at once.
                        QUANDRIL_UPDATE_FEED="http://127.0.0.1:9/quandril.feed")
        made = self.run(["cmd", "/c", "exit", "0"], timeout=300)
        if made.returncode != 0:
            raise RuntimeError("no Wine prefix in %s (%d): %s" % (self.prefix, made.returncode,
                                                                 made.stderr.decode("utf-8", "replace")[-2000:]))
        # One server for all the runs, gone by itself 10 s after the last
        # program even if this script is killed; it must not hold our pipes.
        subprocess.run(["wineserver", "-p10"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)

    def run(self, args, timeout=600):
        # Files, not pipes: Wine's own services outlive the program and would
        # hold a pipe open until the server ends.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run([self.wine_run] + args, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=err, timeout=timeout).returncode
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(args, code, out.read(), err.read())

    def stop(self):
        for flag in ("-k", "-w"):
            subprocess.run(["wineserver", flag], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=60)

    def roaming(self):
        users = [u for u in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*"))
                 if os.path.basename(u) != "Public"]
        return os.path.join(users[0], "AppData", "Roaming")

    def registry_folder(self):
        """out_dir as `reg query` shows it; None when there is no such value."""
        result = self.run(["reg", "query", REG_KEY, "/v", "out_dir"], timeout=120)
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 3 and parts[0] == "out_dir" and parts[1] == "REG_SZ":
                return "    ".join(parts[2:])
        return None

    def forget_folder(self):
        self.run(["reg", "delete", REG_KEY, "/f"], timeout=120)


class Run:
    """One start of Quandril.exe: the steps given and the facts printed."""

    def __init__(self, name, steps):
        self.name = name
        self.steps = steps
        self.facts = []
        self.registry = None

    def lines(self, kind):
        return [f[len(kind) + 1:] for f in self.facts if f.startswith(kind + " ") or f.startswith(kind + "\t")]

    def convert_blocks(self):
        """The facts of each Convert, in order."""
        blocks, current = [], None
        for f in self.facts:
            if f.startswith("step\tconvert"):
                current = []
                blocks.append(current)
            elif f.startswith("step\t"):
                current = None
            elif current is not None:
                current.append(f)
        return blocks


class Scene:
    """The folders of one test run and the steps of every start."""

    def __init__(self, root, dist):
        self.root = root
        self.app = os.path.join(root, "Quandril app")
        shutil.copytree(dist, self.app)
        self.exe = winpath(os.path.join(self.app, "Quandril.exe"))
        self.sources = os.path.join(root, "my clips & more")
        os.makedirs(self.sources)
        for name, args in FIXTURES.items():
            subprocess.run(["ffmpeg", "-v", "error", "-y"] + args + ["-f", "flv", os.path.join(self.sources, name)],
                           check=True)
        with open(os.path.join(self.sources, BROKEN), "wb") as f:
            f.write(b"FLV\x01\x05" + bytes((i * 7919 + 13) % 251 for i in range(20000)))
        with open(os.path.join(self.sources, "notes.txt"), "w") as f:
            f.write("not a video\n")
        self.outs = {}
        for key, name in [("one", "out one"), ("two", "out two"), ("three", "out (3) & 100%")]:
            self.outs[key] = os.path.join(root, name)
            os.makedirs(self.outs[key])

    def src(self, name):
        return winpath(os.path.join(self.sources, name))

    def out(self, key, name=None):
        folder = self.outs[key]
        return folder if name is None else os.path.join(folder, os.path.splitext(name)[0] + ".mp4")

    def runs(self):
        s = self.src
        folder = winpath(self.sources)
        return [
            # Six sources, one chosen alone and five together in reverse order;
            # a duplicate and a file of another kind are refused.
            Run("first", [
                ["start", self.exe],
                ["add", s("a clip (sorenson + mp3).flv")],
                ["addmany", folder, NON_ASCII, BROKEN, "d video only.flv", "c nelly! it's.flv",
                 "b h264 & aac 100%.flv"],
                ["add", s("a clip (sorenson + mp3).flv")],
                ["add", s("notes.txt")],
                ["preset", "2"],
                ["folder", winpath(self.out("one"))],
                ["convert", "-", "-"],
                ["close"],
            ]),
            # The stored folder comes back; three outputs exist: Yes, No, Yes.
            # Then the same list with another preset into an empty folder, and
            # another folder typed before the close, which must be stored.
            Run("replace", [
                ["start", self.exe],
                ["addmany", folder, "c nelly! it's.flv", "b h264 & aac 100%.flv", "a clip (sorenson + mp3).flv"],
                ["preset", "3"],
                ["convert", "YNY", "-"],
                ["preset", "1"],
                ["folder", winpath(self.out("two"))],
                ["convert", "-", "-"],
                ["folder", winpath(self.out("three"))],
                ["close"],
            ]),
            # Stop in the second file: No lets it go on, Yes ends the run. Then
            # the same list again, replacing the one output the stop left.
            Run("stop", [
                ["start", self.exe],
                ["addmany", folder, "d video only.flv", "bb long (stop).flv", "a clip (sorenson + mp3).flv"],
                ["preset", "4"],
                ["convert", "-", "1"],
                ["preset", "0"],
                ["convert", "Y", "-"],
                ["remove"],
                ["close"],
            ]),
        ]


def drive(wine, scene, run):
    steps = os.path.join(scene.root, "steps-%s.txt" % run.name)
    with open(steps, "w", encoding="utf-8", newline="\r\n") as f:
        for step in run.steps:
            f.write("\t".join(step) + "\n")
    facts = os.path.join(scene.root, "facts-%s.txt" % run.name)
    result = wine.run([ARGS.driver, winpath(steps), winpath(facts)], timeout=600)
    if os.path.exists(facts):
        with open(facts, encoding="utf-8", errors="replace") as f:
            run.facts = f.read().splitlines()
    if result.returncode != 0 or not run.facts or run.facts[-1] != "end":
        shot = os.path.join(ARGS.build, "e2e-failure-%s.png" % run.name)
        subprocess.run(["import", "-window", "root", shot], capture_output=True, env=wine.env)
        raise AssertionError("driver failed in run %s (exit %d, screen in %s):\n%s\n%s" % (
            run.name, result.returncode, shot, "\n".join(run.facts), result.stderr.decode("utf-8", "replace")[-4000:]))
    run.registry = wine.registry_folder()


def setUpModule():
    global RUNS, SCENE, WINE, SOURCE_HASHES, ROAMING
    root = tempfile.mkdtemp(prefix="quandril e2e ")
    try:
        SCENE = Scene(root, ARGS.dist)
        SOURCE_HASHES = {n: sha256(os.path.join(SCENE.sources, n)) for n in os.listdir(SCENE.sources)}
        WINE = Wine(ARGS.build)
        try:
            # The prefix is this test's own: start from no stored folder and no work files.
            WINE.forget_folder()
            ROAMING = WINE.roaming()
            shutil.rmtree(os.path.join(ROAMING, "Media Converter"), ignore_errors=True)
            for left in glob.glob(os.path.join(ROAMING, "mirovex*.txt")):
                os.remove(left)
            RUNS = {}
            hashes_between = {}
            for run in SCENE.runs():
                drive(WINE, SCENE, run)
                RUNS[run.name] = run
                if run.name == "first":
                    hashes_between = {n: sha256(os.path.join(SCENE.out("one"), n))
                                      for n in os.listdir(SCENE.out("one"))}
            RUNS["first"].output_hashes = hashes_between
        finally:
            WINE.stop()
    except BaseException:
        # unittest skips tearDownModule when this fails.
        if not ARGS.keep:
            shutil.rmtree(root, ignore_errors=True)
        raise


def tearDownModule():
    if SCENE and not ARGS.keep:
        shutil.rmtree(SCENE.root, ignore_errors=True)


SCENE = None


class Window(unittest.TestCase):
    """What the driver saw of the windows."""

    def test_each_start_shows_the_presets_and_the_stored_folder(self):
        expected_folder = {"first": "", "replace": winpath(SCENE.out("one")), "stop": winpath(SCENE.out("three"))}
        for run in RUNS.values():
            with self.subTest(run=run.name):
                items = [line.split("\t", 1)[1] for line in run.lines("preset_item")]
                self.assertEqual(items, PRESET_NAMES)
                self.assertEqual(run.lines("preset_current")[0], "0")
                self.assertEqual(run.lines("folder")[0], expected_folder[run.name])
                self.assertEqual(run.lines("exit"), ["0"])

    def test_duplicates_and_other_kinds_are_refused(self):
        self.assertEqual(RUNS["first"].lines("count"), ["1", "6", "6", "6"])

    def test_registry_holds_the_folder_of_the_close(self):
        self.assertEqual(RUNS["first"].registry, winpath(SCENE.out("one")))
        self.assertEqual(RUNS["replace"].registry, winpath(SCENE.out("three")))
        self.assertEqual(RUNS["stop"].registry, winpath(SCENE.out("three")))

    def test_progress_follows_the_list_order(self):
        for run in RUNS.values():
            entries = None
            for number, block in enumerate(run.convert_blocks()):
                entries = [line.split("\t", 1)[1] for line in block if line.startswith("entry ")]
                with self.subTest(run=run.name, convert=number):
                    self.assertEqual(entries, sorted(entries, key=str.lower))
                    last = -1
                    for line in block:
                        if not line.startswith("progress "):
                            continue
                        _, counter, file, position, maximum = line.split("\t")
                        match = COUNTER.match(counter)
                        if not match or file not in entries or maximum == "0":
                            continue  # the template's texts, or no current task (stopping)
                        index, count, percent = (int(g) for g in match.groups())
                        self.assertEqual(count, len(entries))
                        self.assertEqual(entries.index(file), index - 1, line)
                        self.assertEqual(int(maximum), count * 100, line)
                        self.assertEqual(percent, int(position) // count, line)
                        self.assertGreaterEqual(int(position), last, line)
                        last = int(position)
                    self.assertGreater(last, -1, "no progress shown")

    def test_a_complete_run_shows_the_summary(self):
        first = "5 / 6 (83%)" if os.path.exists(SCENE.out("one", NON_ASCII)) else "4 / 6 (67%)"
        expected = {("first", 0): first, ("replace", 0): "3 / 3 (100%)", ("replace", 1): "3 / 3 (100%)",
                    ("stop", 1): "3 / 3 (100%)"}
        for (name, number), counter in expected.items():
            block = RUNS[name].convert_blocks()[number]
            with self.subTest(run=name, convert=number):
                state = [line for line in block if line.startswith("complete_state ")]
                self.assertEqual(state, ["complete_state stop=0 close=1 bar=0\t" + counter])
                self.assertFalse([line for line in block if line.startswith("progress_closed")])

    def test_replace_questions_name_the_outputs(self):
        block = RUNS["replace"].convert_blocks()[0]
        questions = [line.split("\t", 1)[1] for line in block if line.startswith("question ")]
        names = ["a clip (sorenson + mp3).flv", "b h264 & aac 100%.flv", "c nelly! it's.flv"]
        self.assertEqual(questions, ["'%s' already exists.|Do you want to replace it?" % winpath(SCENE.out("one", n))
                                     for n in names])
        self.assertNotIn("answers_unused", block)
        self.assertEqual([line for line in RUNS["replace"].convert_blocks()[1] if line.startswith("question")], [])

    def test_stop_asks_and_no_lets_the_run_go_on(self):
        block = RUNS["stop"].convert_blocks()[0]
        self.assertIn("stop_question\tAre you sure you want to stop the conversion?", block)
        self.assertIn("after_no moving=1 stop=1 enabled=1", block)
        closed = [int(line.split()[1]) for line in block if line.startswith("stop_closed ")]
        self.assertEqual(len(closed), 1)
        # The engine waits about a second for the converter, then a tick; room for a busy machine.
        self.assertLess(closed[0], 15000)
        self.assertFalse([line for line in block if line.startswith("complete")])

    def test_selection_after_each_run(self):
        a, b, bb, c, d = ("a clip (sorenson + mp3).flv", "b h264 & aac 100%.flv", "bb long (stop).flv",
                          "c nelly! it's.flv", "d video only.flv")
        non_ascii_done = os.path.exists(SCENE.out("one", NON_ASCII))
        cases = [
            ("first", 0, {a: 1, b: 1, c: 1, d: 1, BROKEN: 0, NON_ASCII: int(non_ascii_done)}),
            # No keeps the old file, which is still a converted file: selected.
            ("replace", 0, {a: 1, b: 1, c: 1}),
            ("replace", 1, {a: 1, b: 1, c: 1}),
            ("stop", 0, {a: 1, bb: 0, d: 0}),
            ("stop", 1, {a: 1, bb: 1, d: 1}),
        ]
        for name, number, expected in cases:
            block = RUNS[name].convert_blocks()[number]
            with self.subTest(run=name, convert=number):
                seen = {}
                for line in block:
                    if line.startswith("entry "):
                        flag, path = line[len("entry "):].split("\t", 1)
                        seen[path] = int(flag)
                self.assertEqual(seen, {SCENE.src(n): v for n, v in expected.items()})
        self.assertEqual(RUNS["stop"].lines("count")[-1], "0", "Remove takes the selected entries")


class Outputs(unittest.TestCase):
    """The files on disk, with ffprobe."""

    def check_output(self, path, source, preset):
        info = probe(path)
        streams = {s["codec_type"]: s for s in info["streams"]}
        self.assertIn("mp4", info["format"]["format_name"])
        self.assertEqual(streams["video"]["codec_name"], "h264")
        if source in WITH_AUDIO:
            self.assertEqual(streams["audio"]["codec_name"], "aac")
            self.assertEqual(streams["audio"]["sample_rate"], "48000")
        else:
            self.assertNotIn("audio", streams)
        wanted = float(probe(os.path.join(SCENE.sources, source))["format"]["duration"])
        self.assertAlmostEqual(float(info["format"]["duration"]), wanted, delta=max(0.3, wanted * 0.1))
        if PRESET_FRAME[preset]:
            width, height, aspect = PRESET_FRAME[preset]
            self.assertEqual((streams["video"]["width"], streams["video"]["height"]), (width, height))
            self.assertEqual(streams["video"]["display_aspect_ratio"], aspect)
        with open(path, "rb") as f:
            self.assertTrue(PRESET_X264[preset].encode() in f.read(), "%s lacks %s" % (path, PRESET_X264[preset]))

    def test_every_output(self):
        a, b, bb, c, d = ("a clip (sorenson + mp3).flv", "b h264 & aac 100%.flv", "bb long (stop).flv",
                          "c nelly! it's.flv", "d video only.flv")
        cases = [
            # folder, source, preset whose output is there now
            ("one", a, 3), ("one", b, 2), ("one", c, 3), ("one", d, 2),
            ("two", a, 1), ("two", b, 1), ("two", c, 1),
            ("three", a, 0), ("three", bb, 0), ("three", d, 0),
        ]
        if os.path.exists(SCENE.out("one", NON_ASCII)):
            cases.append(("one", NON_ASCII, 2))
        for folder, source, preset in cases:
            with self.subTest(folder=folder, source=source):
                self.check_output(SCENE.out(folder, source), source, preset)
        expected = {folder: sorted(os.path.basename(SCENE.out(folder, s)) for f, s, _ in cases if f == folder)
                    for folder in SCENE.outs}
        for folder in SCENE.outs:
            with self.subTest(folder=folder):
                # Nothing else: no output of the broken file, no partial file.
                self.assertEqual(sorted(os.listdir(SCENE.out(folder))), expected[folder])

    def test_no_keeps_the_old_file(self):
        name = "b h264 & aac 100%.mp4"
        self.assertEqual(sha256(os.path.join(SCENE.out("one"), name)), RUNS["first"].output_hashes[name])
        replaced = "a clip (sorenson + mp3).mp4"
        self.assertNotEqual(sha256(os.path.join(SCENE.out("one"), replaced)), RUNS["first"].output_hashes[replaced])

    def test_sources_untouched(self):
        self.assertEqual({n: sha256(os.path.join(SCENE.sources, n)) for n in os.listdir(SCENE.sources)},
                         SOURCE_HASHES)

    def test_no_work_files_left(self):
        work = os.path.join(ROAMING, "Media Converter")
        self.assertEqual(os.listdir(work) if os.path.isdir(work) else [], [])
        self.assertEqual(glob.glob(os.path.join(ROAMING, "mirovex*")), [])


# The sources of the preset that copies: one per mix of copied and encoded
# streams. Small and short; 25 frames a second, so one frame is 40 ms.
FRAME = 0.04
TICK = 0.001  # what FLV's times in ms may lose
COPY_FIXTURES = {
    # name: (ffmpeg arguments, what happens to its video, to its audio)
    "h264 + aac.flv": (LAVFI + ["testsrc=size=160x120:rate=25:d=3"] + LAVFI
                       + ["sine=frequency=330:sample_rate=44100:d=3"] + ["-c:v", "libx264", "-c:a", "aac"],
                       "copy", "copy"),
    "sorenson + mp3.flv": (LAVFI + ["testsrc=size=160x120:rate=25:d=3"] + LAVFI
                           + ["sine=frequency=440:sample_rate=44100:d=3"] + ["-c:v", "flv1", "-c:a", "libmp3lame"],
                           "encode", "copy"),
    "h264 + nellymoser.flv": (LAVFI + ["testsrc=size=160x120:rate=25:d=3"] + LAVFI
                              + ["sine=sample_rate=22050:d=3"]
                              + ["-c:v", "libx264", "-c:a", "nellymoser", "-ar", "22050"],
                              "copy", "encode"),
}
# A fixed past time for the sources' last write, with a fraction of a second
# that file times hold and the MP4's whole seconds do not.
SOURCE_MTIME_NS = calendar.timegm((2011, 3, 14, 15, 9, 26)) * 10**9 + 500_000_000
PER_FILE = None  # the shipped table's row that copies what MP4 holds (main)


def packets(path, kind):
    """(size, md5) of each packet of the first stream of `kind` ("v" or "a"),
    taken out unchanged: the data alone, since FLV counts time in ms."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:%s:0" % kind, "-c", "copy",
                          "-f", "framemd5", "-"], capture_output=True, check=True).stdout.decode("ascii")
    rows = [line.split(",") for line in out.splitlines() if line and not line.startswith("#")]
    return [(int(row[4]), row[5].strip()) for row in rows]


def span(path, kind, frame):
    """When the first stream of `kind` starts and ends playing, from its
    packets: those an edit list discards (an encoder's priming) do not play;
    `frame` where a packet has no duration of its own."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "%s:0" % kind, "-show_entries",
                          "packet=pts_time,duration_time,flags", "-of", "json", path], capture_output=True,
                         check=True).stdout
    times = [(float(p["pts_time"]), float(p.get("duration_time", frame)))
             for p in json.loads(out)["packets"] if "pts_time" in p and "D" not in p["flags"]]
    return min(t for t, _ in times), max(t + d for t, d in times)


def decoded_frames(path, where):
    """Frames per stream index that decode from `where` (ffmpeg input options
    before -i), and what ffmpeg said while it decoded them."""
    result = subprocess.run(["ffmpeg", "-v", "error"] + where + ["-i", path, "-map", "0", "-f", "framecrc", "-"],
                            capture_output=True)
    counts = {}
    for line in result.stdout.decode("ascii").splitlines():
        if line and not line.startswith("#"):
            index = int(line.split(",")[0])
            counts[index] = counts.get(index, 0) + 1
    return counts, result.returncode, result.stderr.decode("utf-8", "replace")


class CopyingPreset(unittest.TestCase):
    """The preset that copies what MP4 holds unchanged, chosen in the window:
    per source, the copied streams keep their packets, the others are
    encoded with the preset's options, the output plays from 0 in sync, and
    it keeps the source's dates."""

    @classmethod
    def setUpClass(cls):
        cls.sources = os.path.join(SCENE.root, "copy sources")
        cls.out = os.path.join(SCENE.root, "out copy")
        os.makedirs(cls.sources)
        os.makedirs(cls.out)
        for name, (args, _, _) in COPY_FIXTURES.items():
            path = os.path.join(cls.sources, name)
            subprocess.run(["ffmpeg", "-v", "error", "-y"] + args + ["-f", "flv", path], check=True)
            os.utime(path, ns=(SOURCE_MTIME_NS, SOURCE_MTIME_NS))
        cls.source_state = {n: (sha256(os.path.join(cls.sources, n)), os.stat(os.path.join(cls.sources, n)).st_mtime_ns)
                            for n in COPY_FIXTURES}
        cls.copy_run = Run("copy", [
            ["start", SCENE.exe],
            ["addmany", winpath(cls.sources)] + list(COPY_FIXTURES),
            ["preset", str(PER_FILE.index)],
            ["folder", winpath(cls.out)],
            ["convert", "-", "-"],
            ["close"],
        ])
        wine = Wine(ARGS.build)
        try:
            drive(wine, SCENE, cls.copy_run)
        finally:
            wine.stop()

    def source(self, name):
        return os.path.join(self.sources, name)

    def output(self, name):
        return os.path.join(self.out, os.path.splitext(name)[0] + ".mp4")

    def streams(self, path):
        return {s["codec_type"]: s for s in probe(path)["streams"]}

    def test_the_batch_converts_every_file_and_only_reads_the_sources(self):
        self.assertEqual(self.copy_run.lines("preset_current")[-1], str(PER_FILE.index))
        block = self.copy_run.convert_blocks()[0]
        self.assertEqual([line for line in block if line.startswith("complete_state ")],
                         ["complete_state stop=0 close=1 bar=0\t3 / 3 (100%)"])
        self.assertEqual(sorted(os.listdir(self.out)), sorted(os.path.basename(self.output(n)) for n in COPY_FIXTURES))
        self.assertEqual({n: (sha256(self.source(n)), os.stat(self.source(n)).st_mtime_ns) for n in COPY_FIXTURES},
                         self.source_state)

    def test_copied_streams_keep_their_packets(self):
        for name, (_, video, audio) in COPY_FIXTURES.items():
            for kind, stream, action in (("v", "video", video), ("a", "audio", audio)):
                if action != "copy":
                    continue
                with self.subTest(source=name, stream=stream):
                    self.assertEqual(self.streams(self.output(name))[stream]["codec_name"],
                                     self.streams(self.source(name))[stream]["codec_name"])
                    wanted = packets(self.source(name), kind)
                    self.assertGreater(len(wanted), 10)
                    self.assertEqual(packets(self.output(name), kind), wanted)

    def test_other_streams_are_encoded_as_the_preset_says(self):
        for name, (_, video, audio) in COPY_FIXTURES.items():
            streams = self.streams(self.output(name))
            if video == "encode":
                with self.subTest(source=name, stream="video"):
                    self.assertEqual(streams["video"]["codec_name"], "h264")
                    with open(self.output(name), "rb") as f:
                        settings = re.search(rb"x264 - core [^\0]*", f.read())
                    self.assertIsNotNone(settings, "no x264 settings in %s" % name)
                    self.assertIn(b" crf=25.0 ", settings.group(0))
            if audio == "encode":
                with self.subTest(source=name, stream="audio"):
                    self.assertEqual((streams["audio"]["codec_name"], streams["audio"]["sample_rate"]),
                                     ("aac", "48000"))

    def test_outputs_play_from_zero_in_sync(self):
        for name in COPY_FIXTURES:
            with self.subTest(source=name):
                (src_video, src_video_end), (src_audio, src_audio_end) = (
                    span(self.source(name), "v", FRAME), span(self.source(name), "a", FRAME))
                (video, video_end), (audio, audio_end) = (
                    span(self.output(name), "v", FRAME), span(self.output(name), "a", FRAME))
                self.assertAlmostEqual(min(video, audio), 0, delta=TICK)
                self.assertGreaterEqual(max(video, audio), 0)
                # An encoder may fill the start of its stream up to the other
                # one's, so the ends tell: both streams moved alike.
                self.assertAlmostEqual(video_end - src_video_end, audio_end - src_audio_end, delta=FRAME / 2 + TICK)
                self.assertAlmostEqual(video_end - video, src_video_end - src_video, delta=FRAME + TICK)
                self.assertAlmostEqual(audio_end - audio, src_audio_end - src_audio, delta=FRAME + TICK)

    def test_both_ends_decode(self):
        for name in COPY_FIXTURES:
            for end, where in (("first second", ["-t", "1"]), ("last second", ["-sseof", "-1"])):
                with self.subTest(source=name, end=end):
                    counts, code, said = decoded_frames(self.output(name), where)
                    self.assertEqual((code, said), (0, ""))
                    self.assertEqual(sorted(counts), [0, 1])
                    self.assertGreater(min(counts.values()), 5)

    def test_outputs_keep_the_source_dates(self):
        seconds = SOURCE_MTIME_NS // 10**9
        tag = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + ".000000Z"
        for name in COPY_FIXTURES:
            with self.subTest(source=name):
                self.assertEqual(os.stat(self.output(name)).st_mtime_ns, SOURCE_MTIME_NS)
                self.assertEqual(probe(self.output(name))["format"].get("tags", {}).get("creation_time"), tag)


class UndrainedStandardOutput(unittest.TestCase):
    """Quandril started with a pipe of 512 bytes as its standard output that
    nobody reads, as a launcher or a script that only waits would start it:
    the converter's output is not copied there, so the batch goes to its end."""

    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(SCENE.root, "out piped")
        os.makedirs(cls.out)
        cls.names = ["a clip (sorenson + mp3).flv", "d video only.flv"]
        cls.piped = Run("piped", [
            ["start", SCENE.exe, "pipe"],
            ["addmany", winpath(SCENE.sources)] + cls.names,
            ["folder", winpath(cls.out)],
            ["convert", "-", "-"],
            ["close"],
        ])
        wine = Wine(ARGS.build)
        try:
            drive(wine, SCENE, cls.piped)
        finally:
            wine.stop()

    def test_the_batch_converts_to_the_end(self):
        block = self.piped.convert_blocks()[0]
        self.assertEqual([line for line in block if line.startswith("complete_state ")],
                         ["complete_state stop=0 close=1 bar=0\t2 / 2 (100%)"])
        self.assertEqual(sorted(os.listdir(self.out)), sorted(os.path.splitext(n)[0] + ".mp4" for n in self.names))
        for name in self.names:
            with self.subTest(name=name):
                streams = probe(os.path.join(self.out, os.path.splitext(name)[0] + ".mp4"))["streams"]
                self.assertEqual([s["codec_name"] for s in streams if s["codec_type"] == "video"], ["h264"])
        self.assertEqual(self.piped.lines("exit"), ["0"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build tree (its wine-run runs the programs)")
    parser.add_argument("--dist", required=True, help="Quandril.exe, brivaneupdate.dll and core/mirovex.exe")
    parser.add_argument("--driver", required=True, help="e2e_driver.exe")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    ARGS, rest = parser.parse_known_args()
    if not os.environ.get("DISPLAY"):
        # By hand, without a display: the session script brings Xvfb.
        session = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine-session.sh")
        os.execv(session, [session, ARGS.build, sys.executable] + sys.argv)
    global PRESET_NAMES, PER_FILE
    presets = preset_table.read(os.path.join(ARGS.build, "wine-run"))
    PRESET_NAMES = [preset.name for preset in presets]
    PER_FILE, = [preset for preset in presets if preset.per_file]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
