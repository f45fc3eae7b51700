"""Ctrl-C while a request runs: a hung bd and a runaway template, each interrupted by SIGINT from
a timer in a fresh interpreter. The call raises KeyboardInterrupt; no child is left, no temporary
file, no extra descriptor. Nothing is timed: a call that did not stop would hang until the guard
of the subprocess ends the test."""

from __future__ import annotations

import json
import os
import subprocess
import sys

import pytest

# Longer than any stop could take, shorter than the hung bd's own guard.
GUARD_SECONDS = 40

_SCRIPT = r"""
import json, os, signal, sys, threading, time
from korvel_beads import _native

mode, config = sys.argv[1], json.loads(sys.argv[2])
request = _native.BeadComposeRequest(
    config["root"], config["template"], config["output"], {},
    bd_executable=config.get("bd"),
)
fd_dir = "/proc/self/fd" if os.path.isdir("/proc/self/fd") else "/dev/fd"
fds_before = sorted(os.listdir(fd_dir))
sent = []

def interrupt():
    # Fire only once the call is under way: for bd, once the child has started.
    if config.get("started"):
        while not os.listdir(config["started"]):
            time.sleep(0.01)
    time.sleep(0.2)
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)

timer = threading.Thread(target=interrupt)
timer.start()
outcome = "returned"
try:
    (_native.validate if mode == "bd" else _native.render)(request)
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
stopped = time.monotonic()
timer.join()
print(json.dumps({
    "outcome": outcome,
    "latency_ms": (stopped - sent[0]) * 1000 if sent else None,
    "fds_before": fds_before,
    "fds_after": sorted(os.listdir(fd_dir)),
}))
"""


def run_interrupted(mode, config):
    done = subprocess.run(
        [sys.executable, "-c", _SCRIPT, mode, json.dumps(config)],
        capture_output=True,
        text=True,
        timeout=GUARD_SECONDS,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def leftovers(directory):
    return sorted(p.name for p in directory.iterdir() if ".korvel-" in p.name)


def process_gone(pid):
    try:
        # Reaped by the runner, so not even a zombie is left.
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


def test_ctrl_c_stops_a_hung_bd_and_leaves_nothing_behind(workspace, scripted_bd):
    started, _release = scripted_bd.hold_cook(guard_seconds=GUARD_SECONDS * 2)
    output = workspace.root / "release.formula.toml"
    result = run_interrupted(
        "bd",
        {
            "root": str(workspace.root),
            "template": str(workspace.template),
            "output": str(output),
            "bd": str(scripted_bd.path),
            "started": str(started),
        },
    )
    assert result["outcome"] == "KeyboardInterrupt", result
    [pid] = [int(name) for name in (p.name for p in started.iterdir())]
    assert process_gone(pid)
    assert result["fds_after"] == result["fds_before"]
    assert leftovers(workspace.root) == []


@pytest.mark.parametrize(
    "source",
    [
        # Each level calls the macro twice: 2^60 calls.
        "{% macro f(n) %}{% if n > 0 %}{{{ f(n - 1) }}}{{{ f(n - 1) }}}{% endif %}{% endmacro %}"
        "{{{ f(60) }}}",
        # A loop that prints nothing for a very long time.
        "{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}",
    ],
)
def test_ctrl_c_stops_a_runaway_template_before_anything_is_written(workspace, source):
    template = workspace.root / "templates" / "runaway.formula.toml.j2"
    template.write_text(source, encoding="utf-8")
    output = workspace.root / "release.formula.toml"
    output.write_text("old", encoding="utf-8")
    result = run_interrupted(
        "render",
        {"root": str(workspace.root), "template": str(template), "output": str(output)},
    )
    assert result["outcome"] == "KeyboardInterrupt", result
    assert result["fds_after"] == result["fds_before"]
    assert output.read_text(encoding="utf-8") == "old"
    assert leftovers(workspace.root) == []
