"""A Beads workspace made by the real bd, and where the tests find that bd."""

from __future__ import annotations

import json
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import korvel_beads as kb

REPOSITORY = Path(__file__).resolve().parents[2]
BD_VERSION = "v0.49.6"
BUILT_BD = REPOSITORY / "build" / "bd" / BD_VERSION / "bd"
# bd's SQLite runs as WebAssembly and compiles it into the cache directory on first use (seconds);
# the compiled code is kept for the next workspaces and runs.
BD_CACHE = REPOSITORY / "build" / "bd" / "cache"
PREFIX = "kt"


@dataclass
class Workspace:
    """A directory initialised by `bd init`, with the bd that runs in it."""

    root: Path
    bd: Path

    @property
    def formulas(self) -> Path:
        return self.root / ".beads" / "formulas"

    def run_bd(self, *arguments: str) -> subprocess.CompletedProcess[str]:
        return subprocess.run(
            [str(self.bd), *arguments],
            cwd=self.root,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            check=False,
            timeout=120,
        )

    def issues(self) -> list[dict[str, Any]]:
        """Every open issue, as `bd list --json` reports it."""
        listed = self.run_bd("list", "--json", "--limit", "0")
        assert listed.returncode == 0, listed.stderr
        return json.loads(listed.stdout)

    def template(self, name: str, text: str) -> Path:
        """Writes a template under templates/ and returns its path."""
        path = self.root / "templates" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
        return path

    def request(
        self, template: Path, rendered: Path, variables: dict[str, Any], **options: Any
    ) -> kb.BeadComposeRequest:
        return kb.BeadComposeRequest(
            str(self.root),
            str(template),
            str(rendered),
            variables,
            bd_executable=str(self.bd),
            **options,
        )


def init_workspace(root: Path, bd: Path) -> Workspace:
    root.mkdir(parents=True, exist_ok=True)
    workspace = Workspace(root.resolve(), bd)
    # No terminal on standard input: bd asks nothing.
    init = workspace.run_bd("init", "--prefix", PREFIX, "--quiet")
    assert init.returncode == 0, init.stderr
    workspace.formulas.mkdir(exist_ok=True)
    return workspace
