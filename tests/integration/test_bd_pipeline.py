"""validate, preview_pour and pour through the Python API against the real bd, in fresh workspaces:
bd's verdicts on good and broken formulas, the registry checks around `bd where --json`, and the
issues that a pour creates as `bd list --json` shows them."""

from __future__ import annotations

from pathlib import Path
from typing import Any

import pytest
from beads_workspace import Workspace, init_workspace

import korvel_beads as kb

# The same release formula written as a TOML and as a JSON template. {{version}} is bd's own
# variable, left for `--var version=...`; a version printed bare makes a number of the formula's
# version, or broken TOML or JSON when it is text.
RELEASE_TOML = """\
formula = "{{{ formula }}}"
description = "{{{ description }}}"
version = {{{ version }}}
type = "workflow"

[vars.version]
description = "The version being released"
required = true
{% for step in steps %}

[[steps]]
id = "{{{ step.id }}}"
title = "{{{ step.title }}}"
{% if step.needs %}
needs = [{% for need in step.needs %}"{{{ need }}}"{% if not loop.last %}, {% endif %}{% endfor %}]
{% endif %}
{% endfor %}
"""

RELEASE_JSON = """\
{
  "formula": "{{{ formula }}}",
  "description": "{{{ description }}}",
  "version": {{{ version }}},
  "type": "workflow",
  "vars": {"version": {"description": "The version being released", "required": true}},
  "steps": [
{% for step in steps %}
  {
    "id": "{{{ step.id }}}",
    "title": "{{{ step.title }}}",
    "needs": [
{% for need in step.needs %}
      "{{{ need }}}"{% if not loop.last %},{% endif %}

{% endfor %}
    ]
  }{% if not loop.last %},{% endif %}

{% endfor %}
  ]
}
"""

TEMPLATES = {"toml": RELEASE_TOML, "json": RELEASE_JSON}


def release(**changes: Any) -> dict[str, Any]:
    variables: dict[str, Any] = {
        "formula": "release",
        "description": "Ship a release",
        "version": 1,
        "steps": [
            {"id": "bump", "title": "Bump to {{version}}", "needs": []},
            {"id": "changelog", "title": "Changelog for {{version}}", "needs": ["bump"]},
            {"id": "tag", "title": "Tag v{{version}}", "needs": ["bump", "changelog"]},
        ],
    }
    variables.update(changes)
    return variables


def release_request(
    workspace: Workspace,
    fmt: str,
    variables: dict[str, Any],
    rendered: Path | None = None,
    **options: Any,
) -> kb.BeadComposeRequest:
    template = workspace.template(f"release.formula.{fmt}.j2", TEMPLATES[fmt])
    if rendered is None:
        rendered = workspace.formulas / f"release.formula.{fmt}"
    return workspace.request(template, rendered, variables, **options)


def stage_kinds(receipt: kb.BeadComposeReceipt) -> list[tuple[str, str, str | None]]:
    return [(stage.stage, stage.outcome.kind, stage.outcome.code) for stage in receipt.stages]


DUPLICATE_STEPS = [
    {"id": "bump", "title": "Bump", "needs": []},
    {"id": "bump", "title": "Bump again", "needs": []},
]
UNKNOWN_NEED = [{"id": "tag", "title": "Tag", "needs": ["ghost"]}]


@pytest.mark.parametrize(
    "fmt, changes, code, words",
    [
        ("toml", {}, None, None),
        ("json", {}, None, None),
        ("toml", {"version": "one"}, "BEADS_COOK_FAILED", "toml: line"),
        ("json", {"version": "one"}, "BEADS_COOK_FAILED", "json: invalid character"),
        ("json", {"steps": UNKNOWN_NEED}, "BEADS_COOK_FAILED", 'unknown step "ghost"'),
        ("toml", {"steps": DUPLICATE_STEPS}, "BEADS_COOK_FAILED", 'duplicate id "bump"'),
    ],
    ids=["toml", "json", "invalid-toml", "invalid-json", "unknown-need", "duplicate-id"],
)
def test_validate(workspace, fmt, changes, code, words):
    receipt = kb.validate(release_request(workspace, fmt, release(**changes)))
    render, cook = receipt.stages
    assert render.outcome.kind == "succeeded"
    assert cook.argv[1:4] == [
        "cook",
        str(workspace.formulas / f"release.formula.{fmt}"),
        "--dry-run",
    ]
    if code is None:
        assert (cook.exit_status, receipt.outcome.kind) == (0, "succeeded")
        # bd cooks the steps it read; `--json` notwithstanding, a dry run prints text.
        assert "Bump to {{version}}" in cook.stdout_excerpt
    else:
        assert cook.exit_status != 0
        assert (cook.outcome.code, receipt.outcome.code) == (code, code)
        assert words in cook.stderr_excerpt


def test_preview_pour_shows_what_would_be_created_and_creates_nothing(workspace):
    request = release_request(
        workspace, "toml", release(), formula_name="release", bead_variables={"version": "2.0"}
    )
    receipt = kb.preview_pour(request)
    assert receipt.outcome.kind == "succeeded", receipt.stages[-1].stderr_excerpt
    assert [stage.stage for stage in receipt.stages] == [
        "render",
        "validate",
        "resolve_active_registry",
        "preview_pour",
    ]
    assert '"path": "' + str(workspace.root / ".beads") + '"' in receipt.stages[2].stdout_excerpt
    preview = receipt.stages[3].stdout_excerpt
    assert "would pour 4 issues from proto release" in preview
    for title in ("Bump to 2.0", "Changelog for 2.0", "Tag v2.0"):
        assert title in preview
    assert workspace.issues() == []


def test_preview_without_a_required_bead_variable(workspace):
    # bd cooks the formula with its placeholders, and asks for the variable only when pouring.
    receipt = kb.preview_pour(release_request(workspace, "toml", release(), formula_name="release"))
    code = "BEADS_PREVIEW_POUR_FAILED"
    assert stage_kinds(receipt)[1:] == [
        ("validate", "succeeded", None),
        ("resolve_active_registry", "succeeded", None),
        ("preview_pour", "failed", code),
    ]
    assert "missing required variables: version" in receipt.stages[3].stderr_excerpt


def test_formula_rendered_outside_the_registry(workspace):
    request = release_request(
        workspace,
        "toml",
        release(),
        workspace.root / "elsewhere" / "release.formula.toml",
        formula_name="release",
        bead_variables={"version": "2.0"},
    )
    (workspace.root / "elsewhere").mkdir()
    receipt = kb.preview_pour(request)
    code = "BEADS_FORMULA_OUTSIDE_ACTIVE_REGISTRY"
    assert stage_kinds(receipt) == [
        ("render", "succeeded", None),
        ("validate", "succeeded", None),
        ("resolve_active_registry", "failed", code),
    ]
    assert receipt.stages[2].exit_status == 0
    assert receipt.outcome.code == code


def test_toml_and_json_formula_of_one_name_are_ambiguous(workspace):
    kb.render(release_request(workspace, "json", release()))
    receipt = kb.preview_pour(
        release_request(
            workspace, "toml", release(), formula_name="release", bead_variables={"version": "2.0"}
        )
    )
    code = "BEADS_FORMULA_REGISTRY_AMBIGUOUS"
    assert stage_kinds(receipt)[1:] == [
        ("validate", "succeeded", None),
        ("resolve_active_registry", "failed", code),
    ]
    assert receipt.outcome.code == code


def test_directory_without_a_workspace(bd, bd_environment, tmp_path):
    # bd's cook opens the workspace's database too, so with no workspace at all bd already
    # refuses the formula at validation, before `bd where` could.
    lonely = Workspace((tmp_path / "lonely").resolve(), bd)
    lonely.root.mkdir()
    request = release_request(
        lonely, "toml", release(), lonely.root / "release.formula.toml", formula_name="release"
    )
    receipt = kb.preview_pour(request)
    assert stage_kinds(receipt)[1:] == [("validate", "failed", "BEADS_COOK_FAILED")]
    assert "no beads database found" in receipt.stages[1].stderr_excerpt


def test_database_named_from_elsewhere_has_no_registry(bd, bd_environment, tmp_path, monkeypatch):
    # BEADS_DB lets bd cook in a directory that has no workspace of its own, but `bd where` then
    # finds no Beads directory and says so, in JSON, with exit status 1.
    other = init_workspace(tmp_path / "other", bd)
    monkeypatch.setenv("BEADS_DB", str(other.root / ".beads" / "beads.db"))
    lonely = Workspace((tmp_path / "lonely").resolve(), bd)
    lonely.root.mkdir()
    request = release_request(
        lonely, "toml", release(), lonely.root / "release.formula.toml", formula_name="release"
    )
    receipt = kb.preview_pour(request)
    resolve = receipt.stages[2]
    assert stage_kinds(receipt)[1:] == [
        ("validate", "succeeded", None),
        ("resolve_active_registry", "failed", "BEADS_WHERE_FAILED"),
    ]
    assert resolve.exit_status == 1
    assert '"error": "no beads directory found"' in resolve.stdout_excerpt


@pytest.mark.parametrize("fmt", ["toml", "json"])
def test_pour_creates_the_issues(workspace, fmt):
    # A Beads variable value with quotes, equals signs and a tab reaches bd as one argument.
    version = '2.0 "final"=yes\tnow'
    request = release_request(
        workspace,
        fmt,
        release(description='Ship it, "properly"'),
        formula_name="release",
        bead_variables={"version": version},
        pour_authorization=kb.PourAuthorization.CREATE_PERSISTENT_BEADS,
    )
    receipt = kb.pour(request)
    assert receipt.outcome.kind == "succeeded", receipt.stages[-1].stderr_excerpt
    assert receipt.stages[-1].argv[1:4] == ["mol", "pour", "release"]
    issues = {issue["title"]: issue for issue in workspace.issues()}
    # bd makes the formula an epic titled with the formula's name, holding its description, and
    # one issue per step with bd's variables filled in.
    assert sorted(issues) == sorted(
        ["release", f"Bump to {version}", f"Changelog for {version}", f"Tag v{version}"]
    )
    assert issues["release"]["issue_type"] == "epic"
    assert issues["release"]["description"] == 'Ship it, "properly"'
