"""The command line end to end with the real bd, as examples/README.md walks through it: every
bundled example template is poured into a fresh workspace by `korvel-beads pour --authorize-pour`,
and `bd list --json` shows its steps with the titles the template produced and bd's variables
filled."""

from __future__ import annotations

import json
import shutil
import subprocess
import sys

import pytest
from beads_workspace import REPOSITORY

EXAMPLES = REPOSITORY / "examples"
TEMPLATES = sorted(EXAMPLES.glob("*.formula.*.j2"))

# The Beads variables each example requires, given with --var; the others have defaults.
BEAD_VARIABLES = {
    "release-checklist": {"version": "1.4.0"},
    "incident-review": {"incident": "INC-42"},
    "service-onboarding": {"service": "billing"},
}
DEFAULTS = {"severity": "SEV2", "owner": "platform-team"}


def fill(text: str, variables: dict[str, str]) -> str:
    for key, value in variables.items():
        text = text.replace("{{" + key + "}}", value)
    return text


def test_every_example_has_its_bead_variables():
    assert sorted(BEAD_VARIABLES) == sorted(path.name.split(".")[0] for path in TEMPLATES)


@pytest.mark.parametrize("template", TEMPLATES, ids=lambda path: path.name)
def test_example_poured_with_the_command_line(workspace, template):
    name, kind = template.name.split(".")[0], template.name.split(".")[2]
    shutil.copy(template, workspace.root / template.name)
    variables_file = EXAMPLES / f"{name}.variables.json"
    bead_variables = BEAD_VARIABLES[name]
    command = [sys.executable, "-m", "korvel_beads", "pour", "--authorize-pour"]
    command += ["--bd", str(workspace.bd), "--variables", str(variables_file)]
    for key, value in bead_variables.items():
        command += ["--var", f"{key}={value}"]
    command += [template.name, f".beads/formulas/{name}.formula.{kind}"]
    run = subprocess.run(
        command, cwd=workspace.root, capture_output=True, text=True, check=False, timeout=120
    )
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.endswith("outcome: succeeded\n")

    source = json.loads(variables_file.read_text(encoding="utf-8"))
    filled = {**DEFAULTS, **bead_variables}
    issues = workspace.issues()
    assert sorted(issue["title"] for issue in issues) == sorted(
        [source["formula"]] + [fill(step["title"], filled) for step in source["steps"]]
    )
    for issue in issues:
        assert "{{" not in issue["title"] + issue.get("description", "")
