"""The shipped preset table, read from the program itself (preset_table.exe
of the build tree, run under Wine), for the Python tests and the benches."""
import json
import os
import subprocess


class Preset:
    def __init__(self, index, row):
        self.index = index
        self.name = row["name"]
        self.parameters = row["parameters"]
        self.video = row["video"]  # a per-file row's encoding halves, else None
        self.audio = row["audio"]

    @property
    def per_file(self):
        return self.video is not None

    def encoding_all(self):
        """The options the converter gets for a source whose streams must all
        be encoded: a fixed row's own, a per-file row's two halves."""
        if not self.per_file:
            return self.parameters
        return " ".join(part for part in (self.video, self.audio) if part)


def read(wine_run):
    """Every row, in the table's order. `wine_run` is the tree's wine-run;
    the table program lies in the same tree."""
    exe = os.path.join(os.path.dirname(os.path.abspath(wine_run)), "tests", "preset_table.exe")
    out = subprocess.run([wine_run, exe], check=True, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL).stdout
    return [Preset(i, row) for i, row in enumerate(json.loads(out.decode("ascii")))]


def fixed_options(wine_run):
    """The option strings of the rows that convert every file alike, in order."""
    return [p.parameters for p in read(wine_run) if not p.per_file]


def file_options(wine_run, index, probe_text_path):
    """The options the engine gives the converter with preset `index` for a source
    whose probe printed the text in `probe_text_path` (a host path)."""
    exe = os.path.join(os.path.dirname(os.path.abspath(wine_run)), "tests", "preset_table.exe")
    target = "Z:" + os.path.abspath(probe_text_path).replace("/", "\\")
    out = subprocess.run([wine_run, exe, str(index), target], check=True, stdout=subprocess.PIPE,
                         stdin=subprocess.DEVNULL).stdout
    return json.loads('"%s"' % out.decode("ascii").strip())
