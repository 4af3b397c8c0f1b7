#!/usr/bin/env python3
"""The converter (core/mirovex.exe) on real media, under Wine.

FLV fixtures are made at test time with the host's ffmpeg; the converter runs
through the build tree's wine-run; its outputs are checked with the host's
ffprobe and with x264's own settings text in the stream.
"""
import argparse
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
FIXTURES = None

# The fixed rows of the shipped preset table, read from the program (main).
PRESETS = None

# What each preset must show in the output: ffprobe fields, and x264's settings.
PRESET_EXPECT = [
    ({"video": {}, "audio": {"sample_rate": "48000"}},
     ["crf=35.0", "rc_lookahead=50", "cabac=1", "rc=crf"]),
    ({"video": {}, "audio": {"sample_rate": "48000"}},
     ["crf=15.0", "rc_lookahead=60", "cabac=1"]),
    ({"video": {}, "audio": {"sample_rate": "48000"}},
     ["crf=25.0", "rc_lookahead=60", "cabac=1"]),
    ({"video": {"width": 640, "height": 480, "display_aspect_ratio": "4:3", "r_frame_rate": "2997/100"},
      "audio": {"sample_rate": "48000", "channels": 2}},
     ["rc_lookahead=50", "bitrate=1250", "vbv_maxrate=1500", "vbv_bufsize=4000", "ref=1", "bframes=3",
      "me=umh", "me_range=16", "subme=7", "analyse=0x3:0x113", "keyint=250", "keyint_min=25",
      "qpmin=10", "qpmax=51", "qcomp=0.60", "trellis=2", "scenecut=40", "b_adapt=2", "qpstep=4",
      "direct=3", "weightp=2", "ip_ratio=1.41", "cabac=1"]),
    ({"video": {"width": 704, "height": 384, "display_aspect_ratio": "16:9", "r_frame_rate": "2997/100"},
      "audio": {"sample_rate": "48000", "channels": 2}},
     ["rc_lookahead=50", "bitrate=1250", "me=umh", "subme=7", "trellis=2", "direct=3", "weightp=2"]),
]


# One row per codec the FLV format defines (that the host can write): the
# video codec with an audio codec beside it, so every row is a whole file.
CODEC_ROWS = [
    # name, video size, video args, audio rate, audio args, audio channels
    ("flashsv_alaw", "160x120", ["-c:v", "flashsv"], 8000, ["-c:a", "pcm_alaw"], 1),
    ("flashsv2_mulaw", "160x120", ["-c:v", "flashsv2"], 8000, ["-c:a", "pcm_mulaw"], 1),
    ("flv1_nellymoser8k", "176x144", ["-c:v", "flv1"], 8000, ["-c:a", "nellymoser"], 1),
    ("flv1_nellymoser16k", "176x144", ["-c:v", "flv1"], 16000, ["-c:a", "nellymoser"], 1),
    ("h264_nellymoser44k", "176x144", ["-c:v", "libx264"], 44100, ["-c:a", "nellymoser"], 1),
    ("flv1_speex", "176x144", ["-c:v", "flv1"], 16000, ["-c:a", "libspeex"], 1),
    ("flv1_adpcm", "176x144", ["-c:v", "flv1"], 22050, ["-c:a", "adpcm_swf"], 1),
    ("h264_aac51", "320x240", ["-c:v", "libx264"], 48000, ["-c:a", "aac", "-ac", "6"], 6),
]


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def make_fixtures(folder):
    """FLV files of 1-3 s, and broken ones."""
    lavfi = ["-f", "lavfi", "-i"]
    specs = {
        "sorenson_mp3": lavfi + ["testsrc=size=320x240:rate=25:d=2"] + lavfi + ["sine=frequency=440:sample_rate=44100:d=2"]
                        + ["-c:v", "flv1", "-c:a", "libmp3lame"],
        "h264_aac": lavfi + ["testsrc=size=320x240:rate=30:d=2"] + lavfi + ["sine=frequency=330:sample_rate=44100:d=2"]
                    + ["-c:v", "libx264", "-c:a", "aac"],
        "sorenson_nellymoser": lavfi + ["testsrc=size=176x144:rate=15:d=2"] + lavfi + ["sine=sample_rate=22050:d=2"]
                               + ["-c:v", "flv1", "-c:a", "nellymoser", "-ar", "22050"],
        "video_only": lavfi + ["testsrc=size=320x240:rate=25:d=2"] + ["-c:v", "flv1"],
        "audio_only": lavfi + ["sine=sample_rate=44100:d=2"] + ["-c:a", "libmp3lame"],
        "long": lavfi + ["testsrc=size=320x240:rate=25:d=30"] + lavfi + ["sine=sample_rate=44100:d=30"]
                + ["-c:v", "flv1", "-c:a", "libmp3lame"],
    }
    for name, size, vargs, rate, aargs, channels in CODEC_ROWS:
        layout = {1: "mono", 6: "5.1"}[channels]
        specs[name] = (lavfi + ["testsrc=size=%s:rate=15:d=2" % size]
                       + lavfi + ["sine=frequency=500:sample_rate=%d:d=2,aformat=channel_layouts=%s" % (rate, layout)]
                       + vargs + aargs + ["-ar", str(rate)])
    # Two Sorenson recordings of different picture sizes and audio rates, to be joined.
    specs["part_a"] = (lavfi + ["testsrc=size=320x240:rate=25:d=2"] + lavfi + ["sine=sample_rate=44100:d=2"]
                       + ["-c:v", "flv1", "-c:a", "libmp3lame", "-ac", "2"])
    specs["part_b"] = (lavfi + ["testsrc2=size=176x144:rate=25:d=2"] + lavfi + ["sine=frequency=880:sample_rate=22050:d=2"]
                       + ["-c:v", "flv1", "-c:a", "libmp3lame", "-ac", "1"])
    paths = {}
    for name, args in specs.items():
        path = os.path.join(folder, name + ".flv")
        subprocess.run(["ffmpeg", "-v", "error", "-y"] + args + ["-f", "flv", path], check=True)
        paths[name] = path
    # The joined file: the size and the audio change half-way, as a live
    # recording or a joined file does.
    listing = os.path.join(folder, "parts.txt")
    with open(listing, "w") as f:
        f.write("file '%s'\nfile '%s'\n" % (paths["part_a"], paths["part_b"]))
    paths["size_change"] = os.path.join(folder, "size_change.flv")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", listing,
                    "-c", "copy", "-f", "flv", paths["size_change"]], check=True)
    # An MP4 sold as "FLV": the content decides, not the name.
    paths["mp4_named_flv"] = os.path.join(folder, "really_mp4.flv")
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + lavfi + ["testsrc=size=320x240:rate=25:d=2"] + lavfi
                   + ["sine=sample_rate=44100:d=2", "-c:v", "libx264", "-c:a", "aac", "-f", "mp4",
                      paths["mp4_named_flv"]], check=True)
    with open(paths["sorenson_mp3"], "rb") as f:
        data = f.read()
    broken = {
        "truncated": data[: len(data) // 2],
        "garbage": bytes((i * 7919 + 13) % 251 for i in range(20000)),
        "empty": b"",
    }
    for name, content in broken.items():
        path = os.path.join(folder, name + ".flv")
        with open(path, "wb") as f:
            f.write(content)
        paths[name] = path
    # A stream whose clock jumps back by a second half-way, as spliced or
    # re-recorded FLVs do: the tags' timestamps are rewritten in place.
    paths["clock_jump"] = os.path.join(folder, "clock_jump.flv")
    with open(paths["clock_jump"], "wb") as f:
        f.write(rewrite_flv_times(data, lambda t, half: t - 1000 if t >= half else t))
    # H.264 with MP3, and H.264 whose clock faults stream copy must put right.
    paths["h264_mp3"] = os.path.join(folder, "h264_mp3.flv")
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + lavfi + ["testsrc=size=320x240:rate=25:d=3"] + lavfi
                   + ["sine=sample_rate=44100:d=3", "-c:v", "libx264", "-bf", "3", "-c:a", "libmp3lame",
                      "-f", "flv", paths["h264_mp3"]], check=True)
    with open(paths["h264_aac"], "rb") as f:
        h264 = f.read()
    faults = {
        # A recording that starts 100 s into its clock.
        "late_start": rewrite_flv_times(h264, lambda t, half, kind: t + 100000),
        # Audio that starts half a second after the video.
        "audio_later": rewrite_flv_times(h264, lambda t, half, kind: t + 500 if kind == 8 else t),
        # A clock that jumps back by 300 ms half-way, and one that stands still for a tag.
        "dts_back": rewrite_flv_times(h264, lambda t, half, kind: t - 300 if t >= half else t),
        "dts_repeat": rewrite_flv_times(h264, lambda t, half, kind: half if half <= t < half + 80 else t),
        # A writer that left out the decoder's delay: B-frames shown before they are decoded.
        "negative_cts": shift_composition_times(h264, -80),
    }
    for name, content in faults.items():
        paths[name] = os.path.join(folder, name + ".flv")
        with open(paths[name], "wb") as f:
            f.write(content)
    # A second sequence header half-way: another picture size, or the same one again.
    other = os.path.join(folder, "h264_small.flv")
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + lavfi + ["testsrc=size=176x144:rate=30:d=2"] + lavfi
                   + ["sine=frequency=330:sample_rate=44100:d=2", "-c:v", "libx264", "-c:a", "aac",
                      "-f", "flv", other], check=True)
    with open(other, "rb") as f:
        small = f.read()
    for name, second in (("new_sequence_header", small), ("same_sequence_header", h264)):
        paths[name] = os.path.join(folder, name + ".flv")
        with open(paths[name], "wb") as f:
            f.write(join_flv(h264, second))
    # A name in three scripts: arguments arrive as UTF-16 and go on as UTF-8.
    unicode_path = os.path.join(folder, "Übung 名前 ñ.flv")
    shutil.copy(paths["sorenson_mp3"], unicode_path)
    paths["unicode"] = unicode_path
    return paths


def flv_tags(data):
    """(offset, type, size, timestamp) of each tag of an FLV."""
    header = int.from_bytes(data[5:9], "big")
    tags = []
    pos = header + 4
    while pos + 11 <= len(data):
        size = int.from_bytes(data[pos + 1:pos + 4], "big")
        stamp = int.from_bytes(data[pos + 4:pos + 7], "big") | (data[pos + 7] << 24)
        tags.append((pos, data[pos], size, stamp))
        pos += 11 + size + 4
    return tags


def set_tag_time(out, pos, stamp):
    out[pos + 4:pos + 7] = (stamp & 0xFFFFFF).to_bytes(3, "big")
    out[pos + 7] = (stamp >> 24) & 0xFF


def rewrite_flv_times(data, change):
    """The FLV with each tag's timestamp replaced by change(timestamp, half of the last one[, tag type])."""
    tags = flv_tags(data)
    half = tags[-1][3] // 2
    out = bytearray(data)
    for pos, kind, _, stamp in tags:
        if kind in (8, 9):  # audio and video tags; script data keeps its time
            try:
                new = change(stamp, half, kind)
            except TypeError:
                new = change(stamp, half)
            set_tag_time(out, pos, max(0, new))
    return bytes(out)


def shift_composition_times(data, delta):
    """The FLV with each H.264 picture's composition time offset moved by delta ms."""
    out = bytearray(data)
    for pos, kind, _, _ in flv_tags(data):
        body = pos + 11
        if kind == 9 and out[body] & 0x0F == 7 and out[body + 1] == 1:  # an AVC picture
            cts = int.from_bytes(out[body + 2:body + 5], "big", signed=True) + delta
            out[body + 2:body + 5] = cts.to_bytes(3, "big", signed=True)
    return bytes(out)


def join_flv(first, second):
    """first's tags, then second's audio and video tags (its sequence headers too),
    their times going on after first's."""
    tags = flv_tags(first)
    end = tags[-1][0] + 11 + tags[-1][2] + 4
    start = tags[-1][3] + 40
    out = bytearray(first[:end])
    for pos, kind, size, stamp in flv_tags(second):
        if kind in (8, 9):
            tag = bytearray(second[pos:pos + 11 + size + 4])
            set_tag_time(tag, 0, stamp + start)
            out += tag
    return bytes(out)


def run(args, stdin_data=None, timeout=300, program=None):
    """Runs the converter; standard input is the null device unless data is given
    (a pipe that closes early means a parent that has gone)."""
    cmd = [ARGS.wine_run, program or ARGS.converter] + args
    if stdin_data is None:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    else:
        p = subprocess.run(cmd, input=stdin_data, capture_output=True, timeout=timeout)
    return p.returncode, p.stderr.decode("utf-8", "replace")


def stock_form(preset):
    """The preset as stock FFmpeg 5.1 takes it (its removed encoder and renamed option)."""
    return preset.replace("libvo_aacenc", "aac").replace("-rc_lookahead", "-rc-lookahead")


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                         capture_output=True, check=True).stdout
    return json.loads(out)


def stream(info, kind):
    for s in info["streams"]:
        if s["codec_type"] == kind:
            return s
    return None


def mp4_times(path):
    """(box, creation, modification) of every mvhd, tkhd and mdhd: seconds since 1904."""
    with open(path, "rb") as f:
        data = f.read()
    found = []

    def walk(start, end):
        while start + 8 <= end:
            size, kind = int.from_bytes(data[start:start + 4], "big"), data[start + 4:start + 8].decode("latin-1")
            header = 8
            if size == 1:
                size, header = int.from_bytes(data[start + 8:start + 16], "big"), 16
            elif size == 0:
                size = end - start
            if size < header:
                break
            body = start + header
            if kind in ("moov", "trak", "mdia"):
                walk(body, start + size)
            elif kind in ("mvhd", "tkhd", "mdhd"):
                width = 8 if data[body] == 1 else 4
                first = body + 4
                found.append((kind, int.from_bytes(data[first:first + width], "big"),
                              int.from_bytes(data[first + width:first + 2 * width], "big")))
            start += size

    walk(0, len(data))
    return found


def x264_settings(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.search(rb"x264 - core [^\x00]*", data)
    return m.group(0).decode("latin-1") if m else ""


def stream_end(path, kind):
    """Where the stream's last frame ends, in seconds (FLV gives no stream durations,
    and its video packets none either: a picture lasts one frame of the stream's rate)."""
    info = stream(probe(path), kind)
    section, entries = ("frames", "frame=pts_time,nb_samples") if kind == "audio" else \
        ("packets", "packet=pts_time,duration_time")
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", kind[0], "-show_entries", entries,
                          "-of", "json", path], capture_output=True, check=True).stdout
    frame = 1.0 / eval(info["r_frame_rate"]) if kind == "video" else 0.0
    ends = []
    for item in json.loads(out).get(section, []):
        if "pts_time" not in item:
            continue
        if kind == "audio":
            length = int(item["nb_samples"]) / float(info["sample_rate"])
        else:
            length = float(item["duration_time"]) if "duration_time" in item else frame
        ends.append(float(item["pts_time"]) + length)
    return max(ends)


def duration_of(path, kind):
    s = stream(probe(path), kind)
    return float(s["duration"]) if s and "duration" in s else None


class ConverterTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mirovex-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def out(self, name="out.mp4"):
        return os.path.join(self.dir, name)

    def convert(self, fixture, preset, out, extra=()):
        return run(["-y", "-i", winpath(FIXTURES[fixture])] + preset.split() + list(extra) + [winpath(out)])

    def assertNoPartFiles(self):
        self.assertEqual([f for f in os.listdir(self.dir) if f.endswith(".part")], [])

    # --- presets -------------------------------------------------------------
    def test_each_preset_applies_its_options(self):
        self.assertEqual(len(PRESETS), len(PRESET_EXPECT))
        for index, (preset, (fields, x264)) in enumerate(zip(PRESETS, PRESET_EXPECT)):
            fixture = "sorenson_mp3" if index < 3 else "h264_aac"
            with self.subTest(preset=index):
                out = self.out("p%d.mp4" % index)
                rc, err = self.convert(fixture, preset, out)
                self.assertEqual(rc, 0, err[-2000:])
                info = probe(out)
                video, audio = stream(info, "video"), stream(info, "audio")
                self.assertEqual(video["codec_name"], "h264")
                self.assertEqual(audio["codec_name"], "aac")
                for key, want in fields["video"].items():
                    self.assertEqual(video.get(key), want, key)
                for key, want in fields["audio"].items():
                    self.assertEqual(audio.get(key), want, key)
                settings = x264_settings(out)
                for item in x264:
                    self.assertIn(" " + item + " ", settings + " ", item)
                self.assertNoPartFiles()

    # --- the MP4's own dates -------------------------------------------------
    def test_creation_time_dates_the_movie_and_each_track(self):
        """-metadata creation_time= as FFmpeg takes it: whole seconds since 1904 in
        mvhd, tkhd and mdhd, creation and modification alike; a value that is no
        date is warned about and leaves them as without it."""
        epoch_1904 = 2082844800  # seconds from 1904 to 1970
        cases = [
            ("2011-05-06T07:08:09.987654Z", 1304665689 + epoch_1904, "2011-05-06T07:08:09.000000Z"),
            # FFmpeg's own reader takes a time before 1970 for one after it.
            ("1969-07-20T20:17:40.000000Z", -14182940 + epoch_1904, False),
            ("not a date", 0, None),
            (None, 0, None),
        ]
        for value, seconds, shown in cases:
            with self.subTest(value=value):
                out = self.out()
                extra = ["-metadata", "creation_time=" + value] if value else []
                rc, err = self.convert("h264_aac", PRESETS[0], out, extra)
                self.assertEqual(rc, 0, err[-1500:])
                times = mp4_times(out)
                self.assertEqual(sorted(box for box, _, _ in times), ["mdhd", "mdhd", "mvhd", "tkhd", "tkhd"])
                for box, created, modified in times:
                    self.assertEqual((box, created, modified), (box, seconds, seconds))
                if shown is not False:
                    tags = probe(out)["format"].get("tags", {})
                    self.assertEqual(tags.get("creation_time"), shown)
                if value == "not a date":
                    self.assertIn("Failed to parse creation_time", err)

    # --- media correctness ---------------------------------------------------
    def test_fixtures_convert_with_duration_sync_and_order(self):
        cases = [
            ("sorenson_mp3", True, True),
            ("h264_aac", True, True),
            ("sorenson_nellymoser", True, True),
            ("video_only", True, False),
            ("audio_only", False, True),
        ]
        for fixture, has_video, has_audio in cases:
            with self.subTest(fixture=fixture):
                out = self.out(fixture + ".mp4")
                rc, err = self.convert(fixture, PRESETS[0], out)
                self.assertEqual(rc, 0, err[-2000:])
                source, result = probe(FIXTURES[fixture]), probe(out)
                self.assertEqual(stream(result, "video") is not None, has_video)
                self.assertEqual(stream(result, "audio") is not None, has_audio)
                src_duration = float(source["format"]["duration"])
                if has_video:
                    v = stream(result, "video")
                    frame = 1.0 / eval(v["r_frame_rate"])
                    self.assertLessEqual(abs(float(v["duration"]) - src_duration), frame + 0.001,
                                         (v["duration"], src_duration))
                if has_audio:
                    a = stream(result, "audio")
                    self.assertLessEqual(abs(float(a["duration"]) - src_duration), 0.05)
                    self.assertEqual(a["sample_rate"], "48000")
                if has_video and has_audio:
                    v, a = stream(result, "video"), stream(result, "audio")
                    self.assertLess(abs(float(v["start_time"]) - float(a["start_time"])), 0.05)
                    self.assertLess(abs(float(v["duration"]) - float(a["duration"])), 0.1)
                self.assertMonotonic(out)

    # --- FLV as found in the wild -----------------------------------------------
    def check_against_source(self, out, source_path, width, height):
        """Codecs, picture size, 48 kHz stereo, video within one frame of the source,
        audio within one AAC frame, A/V in step, strictly increasing DTS, a clean decode."""
        info, source = probe(out), probe(source_path)
        v, a = stream(info, "video"), stream(info, "audio")
        self.assertEqual((v["codec_name"], a["codec_name"]), ("h264", "aac"))
        self.assertEqual((v["width"], v["height"]), (width, height))
        self.assertEqual((a["sample_rate"], a["channels"]), ("48000", 2))
        # The output starts at 0 where the source's earliest stream starts.
        start = float(source["format"].get("start_time", 0))
        video_end, audio_end = stream_end(source_path, "video") - start, stream_end(source_path, "audio") - start
        frame = 1.0 / eval(v["r_frame_rate"])
        self.assertLessEqual(abs(float(v["duration"]) - video_end), frame + 0.001, (v["duration"], video_end))
        self.assertLessEqual(abs(float(a["duration"]) - audio_end), frame + 1024 / 48000.0,
                             (a["duration"], audio_end))
        self.assertLess(abs(float(v["start_time"]) - float(a["start_time"])), 0.05)
        self.assertMonotonic(out)
        return info

    def compare_with_stock(self, fixture, preset, ours):
        """Where stock FFmpeg from the same sources converts the file, ours agrees with it."""
        if not ARGS.stock:
            return
        theirs = self.out("stock-" + os.path.basename(ours))
        rc, err = run(["-y", "-i", winpath(FIXTURES[fixture])] + stock_form(preset).split() + [winpath(theirs)],
                      program=ARGS.stock)
        if rc != 0:
            print("stock ffmpeg fails on %s: %s" % (fixture, err.strip().splitlines()[-1:]), file=sys.stderr)
            return
        a, b = probe(ours), probe(theirs)
        for kind in ("video", "audio"):
            x, y = stream(a, kind), stream(b, kind)
            self.assertEqual(x is None, y is None, kind)
            if x is None:
                continue
            for key in ("codec_name", "width", "height", "sample_rate", "channels"):
                self.assertEqual(x.get(key), y.get(key), (kind, key))
            self.assertLessEqual(abs(float(x["duration"]) - float(y["duration"])), 0.05, (kind, fixture))

    def test_every_flv_codec_converts(self):
        for row in CODEC_ROWS:
            name = row[0]
            with self.subTest(fixture=name):
                out = self.out(name + ".mp4")
                rc, err = self.convert(name, PRESETS[3], out)
                self.assertEqual(rc, 0, err[-2000:])
                self.check_against_source(out, FIXTURES[name], 640, 480)
                self.compare_with_stock(name, PRESETS[3], out)
                self.assertNoPartFiles()

    def test_a_size_and_audio_change_mid_stream(self):
        source = probe(FIXTURES["size_change"])
        self.assertGreaterEqual(float(source["format"]["duration"]), 3.9)
        for index, (width, height) in ((0, (320, 240)), (3, (640, 480))):
            with self.subTest(preset=index):
                out = self.out("joined%d.mp4" % index)
                rc, err = self.convert("size_change", PRESETS[index], out)
                self.assertEqual(rc, 0, err[-2000:])
                if index == 3:
                    self.check_against_source(out, FIXTURES["size_change"], width, height)
                else:
                    # The first size is kept, the second part scaled to it.
                    v = stream(probe(out), "video")
                    self.assertEqual((v["width"], v["height"]), (width, height))
                    self.assertMonotonic(out)
                self.compare_with_stock("size_change", PRESETS[index], out)

    def test_mp4_under_an_flv_name_opens_by_its_content(self):
        rc, err = run(["-i", winpath(FIXTURES["mp4_named_flv"])])
        self.assertIn("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from", err)
        out = self.out()
        rc, err = self.convert("mp4_named_flv", PRESETS[3], out)
        self.assertEqual(rc, 0, err[-2000:])
        self.check_against_source(out, FIXTURES["mp4_named_flv"], 640, 480)

    # --- stream copy ---------------------------------------------------------------
    def packets(self, path, kind):
        """The stream's packets in order, as (size, md5) from FFmpeg's framemd5 of a copy."""
        out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:" + kind[0], "-c", "copy",
                              "-f", "framemd5", "-"], capture_output=True, check=True).stdout.decode()
        return [tuple(f.strip() for f in line.split(",")[4:6]) for line in out.splitlines()
                if line and not line.startswith("#")]

    def assertCopied(self, fixture, out, kinds=("video", "audio")):
        """Every packet of the copied streams as the source holds it, in the source's order;
        each stream as long as the source's within one frame; a clean decode from 0."""
        source = FIXTURES[fixture]
        for kind in kinds:
            self.assertEqual(self.packets(out, kind), self.packets(source, kind), kind)
        info = probe(out)
        start = float(probe(source)["format"].get("start_time", 0))
        for kind in ("video", "audio"):
            s = stream(info, kind)
            if s is None:
                continue
            frame = 1.0 / eval(s["r_frame_rate"]) if kind == "video" else 1152.0 / float(s["sample_rate"])
            end = stream_end(source, kind) - start
            self.assertLessEqual(abs(float(s["start_time"]) + float(s["duration"]) - end), frame + 0.002,
                                 (kind, s["start_time"], s["duration"], end))
        self.assertMonotonic(out)

    def test_copy_keeps_every_packet(self):
        cases = [
            ("h264_aac", ["-c", "copy"]),
            ("h264_mp3", ["-c:v", "copy", "-c:a", "copy"]),
            ("h264_aac51", ["-vcodec", "copy", "-acodec", "copy"]),
            ("mp4_named_flv", ["-c", "copy"]),
        ]
        for fixture, args in cases:
            with self.subTest(fixture=fixture):
                out = self.out(fixture + ".mp4")
                rc, err = self.convert(fixture, "", out, args)
                self.assertEqual(rc, 0, err[-2000:])
                self.assertIn("-> #0:0 (copy)", err)
                self.assertRegex(err, r"time=00:00:0[1-9]\.\d\d bitrate=.*\n")  # the last record
                self.assertIn("muxing overhead", err)
                self.assertCopied(fixture, out)
                self.assertNoPartFiles()

    def test_copy_beside_an_encode(self):
        cases = [
            # copied, encoded, options
            ("video", "audio", ["-c:v", "copy", "-c:a", "aac", "-b:a", "128k"]),
            ("audio", "video", ["-c:v", "libx264", "-crf", "30", "-c:a", "copy"]),
        ]
        for copied, encoded, args in cases:
            with self.subTest(copied=copied):
                out = self.out(copied + ".mp4")
                rc, err = self.convert("h264_mp3", "", out, args)
                self.assertEqual(rc, 0, err[-2000:])
                self.assertEqual(self.packets(out, copied), self.packets(FIXTURES["h264_mp3"], copied))
                self.assertNotEqual(self.packets(out, encoded), self.packets(FIXTURES["h264_mp3"], encoded))
                self.assertEqual(stream(probe(out), "audio")["codec_name"], "aac" if encoded == "audio" else "mp3")
                self.assertMonotonic(out)

    def test_copy_puts_faulty_clocks_right(self):
        # Each plays from 0 with strictly increasing decoding times, every packet kept.
        for fixture in ("late_start", "audio_later", "dts_back", "dts_repeat", "negative_cts"):
            with self.subTest(fixture=fixture):
                out = self.out(fixture + ".mp4")
                rc, err = self.convert(fixture, "", out, ["-c", "copy"])
                self.assertEqual(rc, 0, err[-2000:])
                for kind in ("video", "audio"):
                    self.assertEqual(self.packets(out, kind), self.packets(FIXTURES[fixture], kind), kind)
                self.assertMonotonic(out)
                v, a = stream(probe(out), "video"), stream(probe(out), "audio")
                self.assertLess(min(float(v["start_time"]), float(a["start_time"])), 0.1)
                if fixture == "audio_later":
                    # The offset kept, as an edit list that players honour.
                    self.assertAlmostEqual(float(a["start_time"]) - float(v["start_time"]), 0.5, delta=0.05)
                else:
                    self.assertLess(abs(float(a["start_time"]) - float(v["start_time"])), 0.1)

    def test_a_new_sequence_header_mid_file(self):
        out = self.out()
        rc, err = self.convert("same_sequence_header", "", out, ["-c", "copy"])
        self.assertEqual(rc, 0, err[-2000:])
        self.assertMonotonic(out)
        with open(out, "wb") as f:
            f.write(b"kept")
        rc, err = self.convert("new_sequence_header", "", out, ["-c", "copy"])
        self.assertEqual(rc, 1, err[-2000:])
        self.assertIn("changes its parameters", err)
        self.assertTrue(err.rstrip().endswith("Conversion failed!"))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"kept")
        self.assertNoPartFiles()

    def test_copy_refuses_what_mp4_cannot_hold(self):
        cases = [
            # fixture, options, the codec refused
            ("sorenson_mp3", ["-c", "copy"], "flv1"),
            ("flashsv_alaw", ["-c:v", "copy", "-an"], "flashsv"),
            ("flashsv2_mulaw", ["-c:v", "copy", "-an"], "flashsv2"),
            ("flashsv_alaw", ["-vn", "-c:a", "copy"], "pcm_alaw"),
            ("flashsv2_mulaw", ["-vn", "-c:a", "copy"], "pcm_mulaw"),
            ("h264_nellymoser44k", ["-c", "copy"], "nellymoser"),
            ("flv1_speex", ["-vn", "-acodec", "copy"], "speex"),
            ("flv1_adpcm", ["-vn", "-c:a", "copy"], "adpcm_swf"),
        ]
        out = self.out("kept.mp4")
        for fixture, args, codec in cases:
            with self.subTest(fixture=fixture, codec=codec):
                with open(out, "wb") as f:
                    f.write(b"kept")
                rc, err = self.convert(fixture, "", out, args)
                self.assertEqual(rc, 1, err[-2000:])
                self.assertIn("Could not find tag for codec %s in stream #" % codec, err)
                self.assertIn("codec not currently supported in container", err)
                self.assertNotIn("frame=", err)  # refused before anything was written
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"kept")
                self.assertNoPartFiles()

    def test_filtering_a_copied_stream_is_refused(self):
        cases = [
            (["-c:v", "copy", "-vf", "scale=160:120"], "Filtergraph 'scale=160:120' was defined for video output stream 0:0"),
            (["-c:v", "copy", "-s", "160x120"], "Option -s (160x120) was defined for video output stream 0:0"),
            (["-c:v", "copy", "-r", "10"], "Option -r (10) was defined for video output stream 0:0"),
            (["-c:a", "copy", "-af", "volume=2"], "Filtergraph 'volume=2' was defined for audio output stream 0:1"),
            (["-c:a", "copy", "-ar", "48000"], "Option -ar (48000) was defined for audio output stream 0:1"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                out = self.out()
                rc, err = self.convert("h264_aac", "", out, args)
                self.assertEqual(rc, 1, err[-2000:])
                self.assertIn(words + " but codec copy was selected.\nFiltering and streamcopy cannot be used together.", err)
                self.assertFalse(os.path.exists(out))

    def assertMonotonic(self, path):
        out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=stream_index,dts",
                              "-of", "csv=p=0", path], capture_output=True, check=True).stdout.decode()
        last = {}
        for line in out.split():
            index, dts = line.split(",")[:2]
            if dts == "N/A":
                continue
            self.assertGreater(int(dts), last.get(index, -10**12), path)
            last[index] = int(dts)
        # Decodes from start to end without an error.
        dec = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True)
        self.assertEqual(dec.stderr.decode().strip(), "")

    def test_unicode_paths(self):
        out = self.out("Ergebnis 結果 ñ.mp4")
        rc, err = run(["-y", "-i", winpath(FIXTURES["unicode"])] + PRESETS[0].split() + [winpath(out)])
        self.assertEqual(rc, 0, err[-2000:])
        self.assertIsNotNone(stream(probe(out), "video"))

    # --- probe and progress ----------------------------------------------------
    def test_probe_prints_the_input_block_and_asks_for_an_output(self):
        rc, err = run(["-i", winpath(FIXTURES["sorenson_mp3"])])
        self.assertEqual(rc, 1)
        self.assertIn("Input #0, flv, from '%s':" % winpath(FIXTURES["sorenson_mp3"]), err)
        m = re.search(r"\n  Duration: (\d\d):(\d\d):(\d\d\.\d\d), start: [-0-9.]+, bitrate: ", err)
        self.assertIsNotNone(m, err)
        seconds = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
        self.assertAlmostEqual(seconds, float(probe(FIXTURES["sorenson_mp3"])["format"]["duration"]), delta=0.02)
        self.assertEqual(err.count("Duration:"), 1)
        self.assertRegex(err, r"Stream #0:\d: Video: flv1")
        self.assertRegex(err, r"Stream #0:\d: Audio: mp3")
        self.assertTrue(err.rstrip().endswith("At least one output file must be specified"))

    def test_progress_records(self):
        out = self.out()
        rc, err = self.convert("sorenson_mp3", PRESETS[3], out)
        self.assertEqual(rc, 0, err[-2000:])
        record = r"frame= *\d+ fps= *[\d.]+ q=-?[\d.]+ L?size= *\d+kB time=(\d\d:\d\d:\d\d\.\d\d) bitrate= *([\d.]+kbits/s|N/A)( dup=\d+ drop=\d+)? speed= *[\d.e+]+x {4}"
        running = re.findall(record + "\r", err)
        final = re.findall(record + "\n", err)
        self.assertGreaterEqual(len(running), 1, err[-1500:])
        self.assertEqual(len(final), 1)
        times = [self.seconds(t[0]) for t in running] + [self.seconds(final[0][0])]
        self.assertEqual(times, sorted(times))
        self.assertAlmostEqual(times[-1], duration_of(out, "audio"), delta=0.1)

    @staticmethod
    def seconds(text):
        h, m, s = text.split(":")
        return int(h) * 3600 + int(m) * 60 + float(s)

    # --- stop ------------------------------------------------------------------
    def check_stopped_output(self, out):
        length = float(probe(out)["format"]["duration"])
        self.assertGreater(length, 0.5)
        self.assertLess(length, 29)
        self.assertMonotonic(out)
        self.assertNoPartFiles()

    def test_q_on_a_pipe_from_the_host(self):
        out = self.out()
        cmd = [ARGS.wine_run, ARGS.converter, "-y", "-i", winpath(FIXTURES["long"])] + PRESETS[3].split() + [winpath(out)]
        p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        os.set_blocking(p.stderr.fileno(), False)
        text = b""
        first_record = None
        deadline = time.time() + 120
        while time.time() < deadline and not re.search(rb"time=00:00:0[3-9]", text):
            chunk = p.stderr.read()
            if chunk:
                text += chunk
                if first_record is None and b"time=" in text:
                    first_record = time.time()
            elif p.poll() is not None:
                break
            time.sleep(0.05)
        sent = time.time()
        records = text.count(b"\r")
        span = sent - first_record
        print("progress: %d records in %.1f s" % (records, span), file=sys.stderr)
        # Twice a second is the aim; half that leaves room for a busy machine.
        self.assertGreaterEqual(records, int(span))
        p.stdin.write(b"q")
        p.stdin.flush()
        rc = p.wait(timeout=60)
        elapsed = time.time() - sent
        p.stdin.close()
        p.stderr.close()
        print("q on a host pipe: the converter ended %.2f s after the byte was written" % elapsed, file=sys.stderr)
        self.assertEqual(rc, 0)
        # 0.5 s is the converter's aim; Wine's process start-up and shut-down add to it.
        self.assertLess(elapsed, 3.0)
        self.check_stopped_output(out)

    def test_q_through_cmd_as_the_application_sends_it(self):
        out = self.out()
        script = os.path.join(self.dir, "mconv1.bat")
        line = '"%s" -y -i "%s" %s "%s"' % (winpath(ARGS.converter), winpath(FIXTURES["long"]), PRESETS[4], winpath(out))
        with open(script, "w", newline="\r\n") as f:
            f.write("chcp 437\n\n" + line + "\n\ndel \"%s\"" % winpath(script))
        p = subprocess.run([ARGS.wine_run, ARGS.stop_driver, winpath(script)], capture_output=True, timeout=300)
        text = p.stdout.decode("utf-8", "replace")
        m = re.search(r"stop_ms=(-?\d+)", text)
        self.assertIsNotNone(m, text[-2000:])
        stop_ms = int(m.group(1))
        print("q through cmd.exe every 300 ms: the converter ended %d ms after the first q" % stop_ms, file=sys.stderr)
        self.assertGreaterEqual(stop_ms, 0, text[-2000:])
        self.assertLess(stop_ms, 3000)
        self.assertIn("[q] command received. Exiting.", text)
        self.check_stopped_output(out)

    def wait_for_progress(self, p):
        """Reads the converter's standard error until its first progress record."""
        os.set_blocking(p.stderr.fileno(), False)
        text = b""
        deadline = time.time() + 120
        while time.time() < deadline and b"time=" not in text and p.poll() is None:
            text += p.stderr.read() or b""
            time.sleep(0.05)
        return text

    def test_a_parent_that_dies_abandons_the_output(self):
        # The stop pipe breaks: nobody is left to want the file.
        out = self.out()
        cmd = [ARGS.wine_run, ARGS.converter, "-y", "-i", winpath(FIXTURES["long"])] + PRESETS[3].split() + [winpath(out)]
        p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        text = self.wait_for_progress(p)
        self.assertIn(b"time=", text)
        p.stdin.close()
        rc = p.wait(timeout=60)
        os.set_blocking(p.stderr.fileno(), True)
        text += p.stderr.read()
        p.stderr.close()
        self.assertEqual(rc, 1, text[-1500:])
        self.assertIn(b"Standard input was closed", text)
        self.assertFalse(os.path.exists(out))
        self.assertNoPartFiles()

    def test_a_parent_that_dies_through_a_windows_pipe(self):
        # As the application's pipe: its end closes when the application dies.
        out = self.out()
        line = '"%s" -y -i "%s" %s "%s"' % (winpath(ARGS.converter), winpath(FIXTURES["long"]), PRESETS[3], winpath(out))
        p = subprocess.run([ARGS.wine_run, ARGS.stop_driver, "--close-stdin", line], capture_output=True, timeout=300)
        text = p.stdout.decode("utf-8", "replace")
        self.assertIn("exit=1", text, text[-2000:])
        self.assertIn("Standard input was closed", text)
        self.assertFalse(os.path.exists(out))
        self.assertNoPartFiles()

    def test_a_stop_ends_a_converter_stuck_in_a_read(self):
        # The input is a FIFO that never delivers a byte: the read cannot
        # return, so only the watchdog can end the process after "q".
        fifo = os.path.join(self.dir, "stalled.flv")
        os.mkfifo(fifo)
        writer = os.open(fifo, os.O_RDWR)  # held open: the reader waits for data, not the end
        try:
            out = self.out()
            started = time.time()
            rc, err = run(["-y", "-i", winpath(fifo)] + PRESETS[0].split() + [winpath(out)],
                          stdin_data=b"q", timeout=120)
            elapsed = time.time() - started
        finally:
            os.close(writer)
        print("stalled read: the converter ended %.2f s after it started with q waiting" % elapsed, file=sys.stderr)
        self.assertEqual(rc, 1, err[-1500:])
        self.assertIn("did not end after the stop request", err)
        self.assertFalse(os.path.exists(out))
        self.assertNoPartFiles()

    def test_nostdin_ignores_q(self):
        out = self.out()
        rc, err = run(["-nostdin", "-y", "-i", winpath(FIXTURES["sorenson_mp3"])] + PRESETS[0].split() + [winpath(out)],
                      stdin_data=b"qqqq")
        self.assertEqual(rc, 0, err[-1500:])
        self.assertNotIn("[q] command received", err)
        self.assertAlmostEqual(float(probe(out)["format"]["duration"]),
                               float(probe(FIXTURES["sorenson_mp3"])["format"]["duration"]), delta=0.1)

    # --- failures: clear words, nothing lost ------------------------------------
    def test_failures_leave_the_existing_output_alone(self):
        existing = b"an earlier result the user keeps"
        cases = [
            (["-y", "-i", winpath(os.path.join(self.dir, "missing.flv"))], ": No such file or directory"),
            (["-y", "-i", winpath(FIXTURES["garbage"])], ": Invalid data found when processing input"),
            (["-y", "-i", winpath(FIXTURES["empty"])], ": Invalid data found when processing input"),
            (["-y", "-i", winpath(FIXTURES["sorenson_mp3"]), "-bogus", "1"], "Unrecognized option 'bogus'."),
            (["-y", "-i", winpath(FIXTURES["sorenson_mp3"]), "-vcodec", "libnothing"], "Unknown encoder 'libnothing'"),
            (["-y", "-i", winpath(FIXTURES["sorenson_mp3"]), "-vf", "nosuchfilter"], "nosuchfilter"),
            (["-i", winpath(FIXTURES["sorenson_mp3"])], "already exists. Exiting."),
            (["-y", "-n", "-i", winpath(FIXTURES["sorenson_mp3"])], "already exists. Exiting."),
        ]
        out = self.out("kept.mp4")
        for args, words in cases:
            with self.subTest(args=args[-2:]):
                with open(out, "wb") as f:
                    f.write(existing)
                rc, err = run(args + [winpath(out)])
                self.assertNotEqual(rc, 0)
                self.assertIn(words, err)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), existing)
                self.assertNoPartFiles()

    def test_failures_make_no_output(self):
        for fixture in ("garbage", "empty"):
            with self.subTest(fixture=fixture):
                out = self.out(fixture + ".mp4")
                rc, err = self.convert(fixture, PRESETS[0], out)
                self.assertNotEqual(rc, 0)
                self.assertFalse(os.path.exists(out))
                self.assertNoPartFiles()

    def test_an_output_name_too_long_for_its_temporary_file_is_refused(self):
        # The target itself fits in MAX_PATH; "<target>.<pid>.part" would not.
        name = "n" * (250 - len(winpath(self.dir))) + ".mp4"
        out = os.path.join(self.dir, name)
        self.assertLess(len(winpath(out)), 260)
        rc, err = self.convert("sorenson_mp3", PRESETS[0], out)
        self.assertNotEqual(rc, 0)
        self.assertIn("the output path is too long", err)
        self.assertNotIn("frame=", err)  # refused before anything was encoded
        self.assertEqual(os.listdir(self.dir), [])

    def test_truncated_input_converts_what_is_there(self):
        out = self.out()
        rc, err = self.convert("truncated", PRESETS[0], out)
        self.assertEqual(rc, 0, err[-1500:])
        length = float(probe(out)["format"]["duration"])
        self.assertGreater(length, 0.3)
        self.assertLess(length, float(probe(FIXTURES["sorenson_mp3"])["format"]["duration"]))
        self.assertMonotonic(out)

    def test_a_source_that_drops_mid_file_fails_and_keeps_the_old_output(self):
        # The source is cut after its first 40 %, once the converter has read
        # that much: a read error, not the end of the input.
        existing = b"the user's earlier result"
        out = self.out()
        with open(out, "wb") as f:
            f.write(existing)
        source = "\\\\.\\pipe\\mirovex-test-%d" % os.getpid()
        line = '"%s" -nostdin -y -i %s %s "%s"' % (winpath(ARGS.converter), source, PRESETS[0], winpath(out))
        p = subprocess.run([ARGS.wine_run, ARGS.dropping_source, winpath(FIXTURES["long"]),
                            source.rsplit("\\", 1)[1], line], capture_output=True, timeout=300)
        text = p.stdout.decode("utf-8", "replace")
        self.assertIn("exit=1", text, text[-2000:])
        self.assertIn("Stream mapping:", text)  # the header was read
        lines = [l for l in text.replace("\r", "\n").splitlines() if l.strip()]
        self.assertTrue(lines[-2].startswith(source + ": "), lines[-3:])
        self.assertEqual(lines[-1], "Conversion failed!")
        with open(out, "rb") as f:
            self.assertEqual(f.read(), existing)
        self.assertNoPartFiles()

    def test_a_clock_that_jumps_back_still_makes_a_valid_file(self):
        out = self.out()
        rc, err = self.convert("clock_jump", PRESETS[0], out)
        self.assertEqual(rc, 0, err[-1500:])
        self.assertIsNotNone(stream(probe(out), "video"))
        self.assertIsNotNone(stream(probe(out), "audio"))
        self.assertMonotonic(out)

    def test_output_that_is_the_input_is_refused(self):
        copy = os.path.join(self.dir, "same.flv")
        shutil.copy(FIXTURES["sorenson_mp3"], copy)
        with open(copy, "rb") as f:
            before = f.read()
        rc, err = run(["-y", "-i", winpath(copy), "-f", "mp4", winpath(copy)])
        self.assertNotEqual(rc, 0)
        self.assertIn("same as Input #0", err)
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_replacing_an_output_with_y(self):
        out = self.out()
        with open(out, "wb") as f:
            f.write(b"old")
        rc, err = self.convert("sorenson_mp3", PRESETS[0], out)
        self.assertEqual(rc, 0, err[-1500:])
        self.assertIsNotNone(stream(probe(out), "video"))


def main():
    global ARGS, FIXTURES, PRESETS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--converter", required=True)
    parser.add_argument("--stop-driver", required=True)
    parser.add_argument("--dropping-source", required=True)
    parser.add_argument("--stock", default="", help="stock ffmpeg.exe built from the same sources")
    ARGS, rest = parser.parse_known_args()
    PRESETS = preset_table.fixed_options(ARGS.wine_run)
    fixtures_dir = tempfile.mkdtemp(prefix="mirovex-fixtures-")
    try:
        FIXTURES = make_fixtures(fixtures_dir)
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
    finally:
        shutil.rmtree(fixtures_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
