"""A Python program that sets its locale (locale.setlocale(locale.LC_ALL, "") on a German system
gives a comma for the decimal point) renders formulas with the same numbers as any other: the
module reads and writes numbers in the "C" locale whatever the process has set."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

# Each conversion a number can go through: float literals and arithmetic, the float filter's
# parsing, printf-style formats, round, filesizeformat, and numbers from the compose variables.
TEMPLATE = (
    "literal = {{{ 0.1 + 0.2 }}}\n"
    'parsed = {{{ "2.5"|float * 2 }}}\n'
    'formatted = "{{{ "%.2f|%e"|format(share, share) }}}"\n'
    "rounded = {{{ (share * 100)|round(-1) }}}\n"
    'size = "{{{ bytes|filesizeformat }}}"\n'
    "share = {{{ share }}}\n"
)
EXPECTED = (
    "literal = 0.30000000000000004\n"
    "parsed = 5.0\n"
    'formatted = "0.38|3.750000e-01"\n'
    "rounded = 40.0\n"
    'size = "123.5 kB"\n'
    "share = 0.375"
)

RENDER = """
import locale, sys
from korvel_beads import _native
if sys.argv[1] != "C":
    locale.setlocale(locale.LC_ALL, sys.argv[1])
    assert locale.localeconv()["decimal_point"] == ",", locale.localeconv()["decimal_point"]
root, template, output = sys.argv[2:5]
request = _native.BeadComposeRequest(root, template, output, {"share": 0.375, "bytes": 123456})
assert _native.render(request).outcome.kind == "succeeded"
"""


@pytest.fixture
def german_locale(tmp_path: Path) -> Path:
    """A folder holding the de_DE.UTF-8 locale, compiled for the test (LOCPATH points there)."""
    localedef = shutil.which("localedef")
    if localedef is None:
        pytest.skip("no localedef to build the de_DE locale")
    folder = tmp_path / "locales"
    folder.mkdir()
    built = subprocess.run(
        [localedef, "-i", "de_DE", "-f", "UTF-8", str(folder / "de_DE.UTF-8")],
        capture_output=True,
        timeout=120,
    )
    if not (folder / "de_DE.UTF-8").exists():
        pytest.skip(f"localedef cannot build de_DE here: {built.stderr.decode()[-200:]}")
    return folder


def test_numbers_render_alike_under_a_comma_locale(workspace, german_locale):
    workspace.template.write_text(TEMPLATE, encoding="utf-8")
    outputs = {}
    for name in ("C", "de_DE.UTF-8"):
        output = workspace.formulas / f"{name}.formula.toml"
        done = subprocess.run(
            [sys.executable, "-c", f"import sys; sys.path[:0] = {sys.path!r}\n" + RENDER, name]
            + [workspace.root, workspace.template, output],
            capture_output=True,
            timeout=120,
            env={**os.environ, "LOCPATH": str(german_locale)},
        )
        assert done.returncode == 0, done.stderr.decode()
        outputs[name] = output.read_text(encoding="utf-8")
    assert outputs["C"] == EXPECTED
    assert outputs["de_DE.UTF-8"] == EXPECTED
