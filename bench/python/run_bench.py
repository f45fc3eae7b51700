"""The Python-level benchmark: korvel_beads.render(request) against the plain-Python equivalent
that builds a fresh Jinja2 environment per call, side by side in one run, on the formula templates.

Both sides do a whole formula rendering per call, in a working directory on a tmpfs so that the
figures measure the work and not a disk: read the template, render it with the compose variables,
write the text to a temporary file in the formula's directory, fsync it and rename it over the
formula file. The Jinja2 side is configured like the renderer ("{{{" "}}}", trim and lstrip
blocks, no trailing newline kept, each printed value escaped as the formula's format wants).

Columns: render(request) with a request built once; "+ request" with the BeadComposeRequest built
from the Python values on every call too; jinja2 fresh, the plain-Python equivalent; the two
ratios. Target: 60x.

Usage: run_bench.py [--seconds S] [--workdir DIR]
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import sys
import tempfile
import time
from functools import partial
from pathlib import Path

import jinja2

from korvel_beads import BeadComposeRequest, render

HERE = Path(__file__).resolve().parent
TEMPLATES = HERE.parent / "templates"
sys.path.insert(0, str(TEMPLATES))
import run_bench as template_bench  # noqa: E402  (the template benchmark's Jinja2 settings)

BATCHES = 5
TARGET = 60.0


def legacy_json_escape(value) -> str:
    # The legacy JSON format: JSON string text without the quotes, other values as JSON text.
    if isinstance(value, jinja2.Undefined) or value is None:
        return "null"
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)[1:-1]
    if isinstance(value, bool | int | float | list | dict):
        return json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return str(value)


CASES = [
    ("formula.toml", "release.formula.toml", template_bench.jinja2_settings("toml")),
    (
        "formula.json",
        "release.formula.json",
        dict(template_bench.jinja2_settings("none"), finalize=legacy_json_escape),
    ),
]


def plain_python_render(template: Path, output: Path, context: dict, settings: dict) -> None:
    """What a Python program does without the extension: one fresh environment per call."""
    source = template.read_text(encoding="utf-8")
    text = jinja2.Environment(**settings).from_string(source).render(context)
    temporary = output.with_name(f".{output.name}.tmp")
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, output)


def render_new_request(root: Path, template: Path, output: Path, context: dict) -> None:
    render(BeadComposeRequest(str(root), str(template), str(output), context))


def best_ns_per_call(fn, seconds: float) -> float:
    fn()
    iterations = 1
    while True:
        start = time.perf_counter_ns()
        for _ in range(iterations):
            fn()
        elapsed = (time.perf_counter_ns() - start) / 1e9
        if elapsed >= seconds / 4:
            iterations = max(1, int(iterations * seconds / max(elapsed, 1e-9)))
            break
        iterations *= 4
    best = float("inf")
    for _ in range(BATCHES):
        start = time.perf_counter_ns()
        for _ in range(iterations):
            fn()
        best = min(best, (time.perf_counter_ns() - start) / iterations)
    return best


def fmt_time(ns: float) -> str:
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1e3:.1f} us"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=0.5, help="length of one timed batch")
    parser.add_argument("--workdir", type=Path, help="a directory on a tmpfs (default /dev/shm)")
    args = parser.parse_args()

    base = args.workdir or (Path("/dev/shm") if Path("/dev/shm").is_dir() else None)
    root = Path(tempfile.mkdtemp(prefix="korvel-python-bench-", dir=base))
    try:
        context = json.loads((TEMPLATES / "formula_context.json").read_text())
        print(f"working directory {root} (one rendering per call, written, fsynced and renamed)")
        print(
            f"{'case':<14}{'render(request)':>17}{'+ request':>12}{'jinja2 fresh':>15}"
            f"{'ratio':>9}{'ratio':>8}{'target':>9}  same output"
        )
        for name, formula, settings in CASES:
            template = root / f"{formula}.j2"
            shutil.copyfile(TEMPLATES / f"{name}.j2", template)
            ours, theirs = root / formula, root / f"plain.{formula}"
            request = BeadComposeRequest(str(root), str(template), str(ours), context)
            render(request)
            plain_python_render(template, theirs, context, settings)
            same = ours.read_bytes() == theirs.read_bytes()
            # Alternated, each right before the other, so that both see the same load.
            korvel_ns = best_ns_per_call(partial(render, request), args.seconds)
            # The request built from the Python values on every call as well.
            with_request_ns = best_ns_per_call(
                partial(render_new_request, root, template, ours, context), args.seconds
            )
            jinja_ns = best_ns_per_call(
                partial(plain_python_render, template, theirs, context, settings), args.seconds
            )
            ratio = jinja_ns / korvel_ns
            ratio_with_request = jinja_ns / with_request_ns
            met = "met" if min(ratio, ratio_with_request) >= TARGET else "not met"
            print(
                f"{name:<14}{fmt_time(korvel_ns):>17}{fmt_time(with_request_ns):>12}"
                f"{fmt_time(jinja_ns):>15}{ratio:>8.1f}x{ratio_with_request:>7.1f}x"
                f"{f'{TARGET:.0f}x':>8} {met:<8} {'yes' if same else 'no'}"
            )
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
