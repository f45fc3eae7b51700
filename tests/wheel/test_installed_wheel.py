"""A built wheel installs and works where a user would put it: a fresh virtual environment that
cannot see this source tree, with nothing on PATH but the environment itself and a stand-in for
bd, so no compiler can be reached. It runs the README's Python tour, `korvel-beads --version` and
the render of the bundled example.

The wheel is KORVEL_WHEEL; the environment is made by the interpreter running these tests (or by
KORVEL_WHEEL_PYTHON), which must be the one the wheel was built for.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
import tomllib
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
WHEEL = os.environ.get("KORVEL_WHEEL")

pytestmark = pytest.mark.skipif(not WHEEL, reason="KORVEL_WHEEL names no wheel to install")

# Answers `where --json` with the registry in KORVEL_TEST_REGISTRY and succeeds at everything else.
FAKE_BD = """
import json, os, sys
if sys.argv[1:2] == ["where"]:
    print(json.dumps({"path": os.environ["KORVEL_TEST_REGISTRY"]}))
else:
    print(json.dumps({"ok": True}))
"""


@pytest.fixture(scope="module")
def installed(tmp_path_factory) -> dict[str, Path]:
    base = tmp_path_factory.mktemp("installed")
    python = os.environ.get("KORVEL_WHEEL_PYTHON") or getattr(
        sys, "_base_executable", sys.executable
    )
    venv = base / "venv"
    subprocess.run([python, "-m", "venv", str(venv)], check=True)
    # No index, binaries only: pip may not fetch or build anything, just unpack the wheel.
    subprocess.run(
        [
            str(venv / "bin" / "python"),
            "-m",
            "pip",
            "install",
            "-q",
            "--disable-pip-version-check",
            "--no-index",
            "--only-binary",
            ":all:",
            WHEEL,
        ],
        check=True,
        cwd=base,
    )
    tools = base / "bd-bin"
    tools.mkdir()
    bd = tools / "bd"
    bd.write_text(f"#!{venv / 'bin' / 'python'}\n{FAKE_BD}", encoding="utf-8")
    bd.chmod(0o755)
    return {"base": base, "venv": venv, "tools": tools}


def run_there(installed: dict[str, Path], argv: list[str], **extra_env: str):
    env = {
        "PATH": f"{installed['venv'] / 'bin'}{os.pathsep}{installed['tools']}",
        "HOME": str(installed["base"]),
        "LANG": "C.UTF-8",
        **extra_env,
    }
    return subprocess.run(
        argv, cwd=installed["base"], env=env, capture_output=True, text=True, check=False
    )


def test_the_environment_has_no_compiler_and_imports_the_installed_module(installed):
    for compiler in ("cc", "gcc", "g++", "c++", "clang", "clang++"):
        assert run_there(installed, ["/bin/sh", "-c", f"command -v {compiler}"]).returncode != 0
    result = run_there(
        installed, ["python", "-c", "import korvel_beads._native as n; print(n.__file__)"]
    )
    assert result.returncode == 0, result.stderr
    module = Path(result.stdout.strip())
    assert module.is_relative_to(installed["venv"]) and not module.is_relative_to(ROOT)


def test_the_wheel_needs_no_cxx_runtime_of_the_system():
    with zipfile.ZipFile(WHEEL) as wheel:
        names = wheel.namelist()
    assert not [name for name in names if re.search(r"libstdc\+\+|libgcc_s|libc\+\+", name)]
    if sys.platform.startswith("linux"):
        assert re.search(r"-manylinux_2_\d+_", Path(WHEEL).name), Path(WHEEL).name


def test_readme_tour_runs_from_the_installed_wheel(installed):
    tour = re.search(r"```python\n(.*?)```", (ROOT / "README.md").read_text("utf-8"), re.DOTALL)
    project = installed["base"] / "project"
    (project / "templates").mkdir(parents=True)
    (project / ".beads" / "formulas").mkdir(parents=True)
    (project / "templates" / "release.formula.toml.j2").write_text(
        'formula = "release"\nversion = {{{ version }}}\n'
        "{% for step in steps %}\n[[steps]]\n"
        'id = "{{{ step.id }}}"\ntitle = "{{{ step.title }}}"\n{% endfor %}\n',
        encoding="utf-8",
    )
    source = tour.group(1).replace("/work/project", str(project))
    result = run_there(
        installed,
        ["python", "-c", source],
        KORVEL_TEST_REGISTRY=str(project / ".beads"),
    )
    assert (result.returncode, result.stderr) == (0, "")
    lines = result.stdout.splitlines()
    assert [line.split()[0] for line in lines[:-1]] == [
        "render",
        "validate",
        "resolve_active_registry",
        "preview_pour",
    ]
    assert lines[-1] == "succeeded None"
    formula = tomllib.loads(
        (project / ".beads" / "formulas" / "release.formula.toml").read_text("utf-8")
    )
    assert formula["steps"] == [{"id": "tag", "title": "Tag it"}]


def test_version_and_bundled_example_from_the_command_line(installed):
    version = run_there(installed, ["korvel-beads", "--version"])
    assert version.returncode == 0, version.stderr
    wheel_version = Path(WHEEL).name.split("-")[1]
    assert wheel_version in version.stdout

    example = installed["base"] / "example"
    example.mkdir()
    for name in ("release-checklist.formula.toml.j2", "release-checklist.variables.json"):
        shutil.copy(ROOT / "examples" / name, example)
    result = run_there(
        installed,
        [
            "korvel-beads",
            "render",
            "-C",
            str(example),
            "--variables",  # taken from the current directory, as every relative path is
            str(example / "release-checklist.variables.json"),
            "release-checklist.formula.toml.j2",
            "release-checklist.formula.toml",
        ],
    )
    assert result.returncode == 0, result.stderr
    formula = tomllib.loads((example / "release-checklist.formula.toml").read_text("utf-8"))
    source = json.loads((example / "release-checklist.variables.json").read_text("utf-8"))
    assert formula["formula"] == source["formula"]
    assert [step["id"] for step in formula["steps"]] == [step["id"] for step in source["steps"]]
