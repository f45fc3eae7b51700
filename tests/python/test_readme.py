"""The Python tour of the README runs as printed, from any current directory."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def test_python_tour_previews_a_pour(workspace, scripted_bd, tmp_path):
    tour = re.search(r"```python\n(.*?)```", README.read_text("utf-8"), re.DOTALL).group(1)
    assert "/work/project" in tour
    scripted_bd.configure(where_path=str(workspace.beads_dir))
    result = subprocess.run(
        [sys.executable, "-c", tour.replace("/work/project", str(workspace.root))],
        # Another current directory than the working directory, and the tour's bd from PATH.
        cwd=tmp_path,
        env={**os.environ, "PATH": f"{scripted_bd.directory}{os.pathsep}{os.environ['PATH']}"},
        capture_output=True,
        text=True,
        check=False,
    )
    assert (result.returncode, result.stderr) == (0, "")
    lines = result.stdout.splitlines()
    assert [line.split()[0] for line in lines[:-1]] == [
        "render",
        "validate",
        "resolve_active_registry",
        "preview_pour",
    ]
    assert all(line.endswith(" succeeded") for line in lines[:-1])
    assert lines[-1] == "succeeded None"
    assert (workspace.formulas / "release.formula.toml").is_file()
