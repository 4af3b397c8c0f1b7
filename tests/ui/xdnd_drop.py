#!/usr/bin/env python3
"""Drops files onto an X window the way a Linux file manager does (XDND).

Wine's X11 driver hands such a drop to the Windows window under the point as
a normal drop (WM_DROPFILES or an OLE drop target), so a GUI test can drop
files from outside the process:

    xdnd_drop.py --display :5 --window 0x400007 --x 300 --y 200 \\
                 --result /tmp/result.txt [--attempts 20] PATH...

The result file gets "accepted" (the target took the drop and said it was
finished) or "refused" (the target declined every attempt). The target
imports the file list while it handles the enter message and gives up after
half a second; when that happened on a busy machine its status is a refusal,
so a refused drop is offered again, up to --attempts times.

Needs python3-xlib.
"""

import argparse
import os
import select
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display as xdisplay
from Xlib.protocol import event as xevent

XDND_VERSION = 5
REPLY_TIMEOUT_S = 60  # a bound for a target that never answers, not a pace


def uri_list(paths):
    lines = ["file://" + urllib.parse.quote(p, safe="/") for p in paths]
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


class Source:
    def __init__(self, name, target, point, paths):
        self.d = xdisplay.Display(name)
        self.target = target
        self.point = point
        self.data = uri_list(paths)
        self.atom = {n: self.d.intern_atom(n) for n in (
            "XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop",
            "XdndFinished", "XdndLeave", "XdndActionCopy", "text/uri-list")}
        root = self.d.screen().root
        # Input-output, though it is never shown: Wine may still send a late
        # request for a window of a connection it has just closed, and when
        # this connection has taken over that one's window IDs, an input-only
        # window there gives an X error that ends the program under test.
        self.window = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, X.InputOutput, X.CopyFromParent)
        self.d.flush()

    def send(self, kind, data):
        message = xevent.ClientMessage(window=self.target, client_type=self.atom[kind],
                                       data=(32, (data + [0] * 5)[:5]))
        self.d.send_event(self.target, message, event_mask=0, propagate=False)
        self.d.flush()

    def answer_request(self, request):
        # The target asks for the file list in the one format offered.
        prop = request.property or request.target
        if request.target == self.atom["text/uri-list"]:
            request.requestor.change_property(prop, request.target, 8, self.data)
        else:
            prop = X.NONE
        notify = xevent.SelectionNotify(time=request.time, requestor=request.requestor,
                                        selection=request.selection, target=request.target, property=prop)
        request.requestor.send_event(notify, event_mask=0, propagate=False)
        self.d.flush()

    def wait_for(self, kind):
        """Handles selection requests until the target's `kind` message."""
        deadline = time.monotonic() + REPLY_TIMEOUT_S
        while time.monotonic() < deadline:
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type == X.SelectionRequest:
                    self.answer_request(e)
                elif e.type == X.ClientMessage and e.client_type == self.atom[kind]:
                    return e.data[1][1]
            select.select([self.d.fileno()], [], [], 0.1)
        raise SystemExit("xdnd_drop: no %s from window 0x%x" % (kind, self.target))

    def attempt(self):
        self.window.set_selection_owner(self.atom["XdndSelection"], X.CurrentTime)
        self.d.flush()
        version_and_flags = XDND_VERSION << 24  # three types or fewer: no type list
        self.send("XdndEnter", [self.window.id, version_and_flags, self.atom["text/uri-list"]])
        x, y = self.point
        self.send("XdndPosition", [self.window.id, 0, (x << 16) | y, X.CurrentTime, self.atom["XdndActionCopy"]])
        accepted = self.wait_for("XdndStatus") & 1
        if not accepted:
            self.send("XdndLeave", [self.window.id])
            return False
        self.send("XdndDrop", [self.window.id, 0, X.CurrentTime])
        self.wait_for("XdndFinished")
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--display", required=True)
    parser.add_argument("--window", required=True, type=lambda v: int(v, 0))
    parser.add_argument("--x", required=True, type=int)
    parser.add_argument("--y", required=True, type=int)
    parser.add_argument("--result", required=True)
    parser.add_argument("--attempts", type=int, default=1)
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()

    result = "refused"
    try:
        source = Source(args.display, args.window, (args.x, args.y), args.paths)
        for _ in range(max(1, args.attempts)):
            if source.attempt():
                result = "accepted"
                break
    except BaseException as e:  # the test reads the reason from the file
        result = "error: %s" % e
    with open(args.result + ".part", "w") as f:
        f.write(result + "\n")
    # Whole or not at all: the test waits for the file to appear.

    os.replace(args.result + ".part", args.result)
    return 0 if result in ("accepted", "refused") else 1


if __name__ == "__main__":
    sys.exit(main())
