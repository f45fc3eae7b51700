"""Fixtures for the suites that drive the real Beads tool bd.

bd is the one at $KORVEL_BEADS_TEST_BD, else the one scripts/build-bd builds under build/bd (built
here when missing). Without Go it cannot be built, and these tests are skipped with that reason.

Every test gets a fresh Beads workspace made by `bd init`, and an environment in which bd reads and
writes nothing of the user's: its own HOME and configuration directories, no git configuration of
the user's or the system's, no BD_* or BEADS_* settings of the caller's, and no daemon.
"""

from __future__ import annotations

import os
import shutil
import subprocess
from collections.abc import Iterator
from pathlib import Path

import pytest
from beads_workspace import BD_CACHE, BD_VERSION, BUILT_BD, REPOSITORY, Workspace, init_workspace


def _find_bd() -> Path:
    override = os.environ.get("KORVEL_BEADS_TEST_BD")
    if override:
        path = Path(override)
        if not (path.is_file() and os.access(path, os.X_OK)):
            pytest.fail(f"KORVEL_BEADS_TEST_BD={override} is not an executable file")
        return path.resolve()
    if BUILT_BD.is_file():
        return BUILT_BD
    if shutil.which("go") is None:
        pytest.skip(f"Go is not installed, so bd {BD_VERSION} cannot be built for these tests")
    # A failed build fails the tests: bd is part of what they check.
    build = subprocess.run(
        [str(REPOSITORY / "scripts" / "build-bd")], capture_output=True, text=True, check=False
    )
    if build.returncode != 0 or not BUILT_BD.is_file():
        pytest.fail(f"scripts/build-bd failed ({build.returncode}):\n{build.stderr}")
    return BUILT_BD


@pytest.fixture(scope="session")
def bd() -> Path:
    return _find_bd()


@pytest.fixture
def bd_environment(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """Points bd's home, configuration and git at the test's own directories; returns the home.

    The module passes its own environment to bd unchanged, so the test process's is set."""
    for name in list(os.environ):
        if name.startswith(("BD_", "BEADS_", "GIT_")):
            monkeypatch.delenv(name)
    home = tmp_path / "home"
    home.mkdir()
    BD_CACHE.mkdir(parents=True, exist_ok=True)
    settings = {
        "HOME": home,
        "XDG_CONFIG_HOME": home / ".config",
        "XDG_DATA_HOME": home / ".local" / "share",
        "XDG_STATE_HOME": home / ".local" / "state",
        "XDG_CACHE_HOME": BD_CACHE,
        "GIT_CONFIG_GLOBAL": os.devnull,
        "GIT_CONFIG_NOSYSTEM": "1",
        # No git repository above the test's directory counts as bd's.
        "GIT_CEILING_DIRECTORIES": tmp_path,
        "BEADS_NO_DAEMON": "1",
    }
    for name, value in settings.items():
        monkeypatch.setenv(name, str(value))
    return home


@pytest.fixture
def workspace(bd: Path, bd_environment: Path, tmp_path: Path) -> Iterator[Workspace]:
    yield init_workspace(tmp_path / "ws", bd)
