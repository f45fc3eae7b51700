"""Every template of the documentation and of the examples renders as shown.

docs/*.md: each ```jinja2 file=NAME [strict]``` block is a template named NAME, followed by an
optional ```json variables``` block and then either an ```... output``` block, the exact text it
renders (up to a final line break, which a block cannot leave out), or a ```text error``` block,
the exact reason it fails with (its directory written as /work/project).

examples/NAME.<suffix>.j2: rendered with examples/NAME.variables.json into a formula file that
must read back as TOML or JSON.
"""

from __future__ import annotations

import json
import re
import tomllib
from dataclasses import dataclass
from pathlib import Path

import pytest

from korvel_beads import _native

ROOT = Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
EXAMPLES = ROOT / "examples"
SHOWN_DIRECTORY = "/work/project"

FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```\s*$", re.DOTALL | re.MULTILINE)


@dataclass
class Shown:
    where: str
    name: str
    source: str
    strict: bool
    variables: dict
    output: str | None = None
    error: str | None = None


def shown_templates() -> list[Shown]:
    found: list[Shown] = []
    for document in sorted(DOCS.glob("*.md")):
        current: Shown | None = None
        for match in FENCE.finditer(document.read_text("utf-8")):
            info, body = match.group(1).split(), match.group(2)
            line = document.read_text("utf-8").count("\n", 0, match.start()) + 1
            where = f"{document.name}:{line}"
            if info[:1] == ["jinja2"]:
                words = dict(word.partition("=")[::2] for word in info[1:])
                assert "file" in words, f"{where}: a jinja2 block names its file=NAME"
                assert set(words) <= {"file", "strict"}, where
                current = Shown(where, words["file"], body, "strict" in words, {})
                found.append(current)
            elif current is not None and info[1:] == ["variables"]:
                current.variables = json.loads(body)
            elif current is not None and info[1:] == ["output"]:
                current.output, current = body, None
            elif current is not None and info == ["text", "error"]:
                current.error, current = body, None
    return found


SHOWN = shown_templates()
EXAMPLE_TEMPLATES = sorted(EXAMPLES.glob("*.j2"))


def render(directory: Path, template: Path, variables: dict, strict: bool = False, suffix=".toml"):
    output = directory / f"rendered.formula{suffix}"
    request = _native.BeadComposeRequest(
        directory, template, output, variables, strict_variables=strict
    )
    return _native.render(request), output


def test_the_guide_shows_templates_and_the_readme_links_it():
    assert len(SHOWN) >= 20
    assert "docs/templates.md" in (ROOT / "README.md").read_text("utf-8")


@pytest.mark.parametrize("shown", SHOWN, ids=[s.where for s in SHOWN])
def test_every_template_of_the_docs_renders_as_shown(tmp_path, shown):
    assert (shown.output is None) != (shown.error is None), (
        f"{shown.where}: a template is followed by exactly one output or error block"
    )
    template = tmp_path / shown.name
    template.write_text(shown.source, "utf-8")
    receipt, output = render(tmp_path, template, shown.variables, shown.strict)
    if shown.output is not None:
        assert receipt.outcome.kind == "succeeded", receipt.outcome.message
        # A fenced block always ends in a line break; the file may or may not.
        rendered = output.read_text("utf-8")
        assert rendered.removesuffix("\n") == shown.output.removesuffix("\n")
    else:
        assert receipt.outcome.code == "BEADS_RENDER_FAILED"
        shown_message = receipt.outcome.message.replace(str(tmp_path), SHOWN_DIRECTORY)
        assert shown_message == shown.error.removesuffix("\n")


def test_examples_each_have_their_variables():
    assert EXAMPLE_TEMPLATES, "examples/ holds templates"
    for template in EXAMPLE_TEMPLATES:
        name = template.name.partition(".")[0]
        assert (EXAMPLES / f"{name}.variables.json").is_file(), template.name


@pytest.mark.parametrize("template", EXAMPLE_TEMPLATES, ids=lambda path: path.name)
def test_every_example_renders_to_a_formula_file(tmp_path, template):
    variables = json.loads(
        (EXAMPLES / f"{template.name.partition('.')[0]}.variables.json").read_text("utf-8")
    )
    copy = tmp_path / template.name
    copy.write_bytes(template.read_bytes())
    is_json = ".json." in template.name
    receipt, output = render(tmp_path, copy, variables, suffix=".json" if is_json else ".toml")
    assert receipt.outcome.kind == "succeeded", receipt.outcome.message
    text = output.read_text("utf-8")
    document = json.loads(text) if is_json else tomllib.loads(text)
    assert document, f"{template.name} renders to an empty formula"
