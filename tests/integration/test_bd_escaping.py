"""Hard text through a rendered formula and the real bd: every value of the table, printed into a
step's title and description by a TOML and by a JSON template, comes back from `bd list --json` as
it was given, except where bd itself reads the text as its own (below)."""

from __future__ import annotations

import pytest

import korvel_beads as kb

VALUES = {
    "quotes": "say \"hi\" and 'bye', \"\"\" and '''",
    "backslashes": r"C:\path\to\new \\ \u0041 \x",
    "line-breaks": "one\ntwo\r\nthree\rfour\n",
    "tabs": "a\tb\t\tc\t",
    "c0-controls": "".join(chr(code) for code in range(1, 32) if code not in (9, 10, 13)),
    "nul-and-del": "a\x00b\x7fc",
    "line-separators": "para\u2028line\u2029end\x85next",
    "non-ascii": "Grüße, naïve café, 日本語, ﬁ",
    "astral": "emoji 😀, clef 𝄞, 𠜎",
    "cdata-end": "x ]]> y",
    "dashes-line": "before\n---\nafter",
    "toml-injection": 'x"\n[[steps]]\nid = "evil"\ntitle = "#',
    "json-injection": 'x", "needs": ["evil"], "y": "',
    "padded": "  padded  ",
    "bd-placeholder": "{{target}} and {{ spaced }} and {single} and {{{ triple }}}",
}

# What bd makes of a value on its own account. A {{name}} in a step's text is a Beads variable:
# the pour requires a --var for it and puts the value in its place. ({{ spaced }} is no variable
# to bd, and stays.)
BEAD_VARIABLES = {"target": "TARGET"}
CHANGED_BY_BD = {
    "bd-placeholder": "TARGET and {{ spaced }} and {single} and {{{ triple }}}",
}

TOML = """\
formula = "hard-text"
description = "{{{ description }}}"
version = 1
type = "workflow"
{% for key, value in values|items %}

[[steps]]
id = "{{{ key }}}"
title = "{{{ key }}}: {{{ value }}}"
description = "{{{ value }}}"
{% endfor %}
"""

JSON = """\
{
  "formula": "hard-text",
  "description": "{{{ description }}}",
  "version": 1,
  "type": "workflow",
  "steps": [
{% for key, value in values|items %}
    {"id": "{{{ key }}}", "title": "{{{ key }}}: {{{ value }}}", "description": "{{{ value }}}"}
    {%- if not loop.last %},{% endif %}

{% endfor %}
  ]
}
"""


@pytest.mark.parametrize("fmt, text", [("toml", TOML), ("json", JSON)])
def test_hard_values_come_back_from_bd(workspace, fmt, text):
    template = workspace.template(f"hard-text.formula.{fmt}.j2", text)
    description = "".join(VALUES.values())
    request = workspace.request(
        template,
        workspace.formulas / f"hard-text.formula.{fmt}",
        {"description": description, "values": VALUES},
        formula_name="hard-text",
        bead_variables=BEAD_VARIABLES,
        pour_authorization=kb.PourAuthorization.CREATE_PERSISTENT_BEADS,
    )
    receipt = kb.pour(request)
    assert receipt.outcome.kind == "succeeded", receipt.stages[-1].stderr_excerpt

    issues = workspace.issues()
    epic = next(issue for issue in issues if issue["issue_type"] == "epic")
    assert epic["description"] == description.replace("{{target}}", "TARGET")
    read_back = {}
    for issue in issues:
        key, separator, title = issue["title"].partition(": ")
        if issue is not epic and separator:
            # bd leaves out an empty description; none of these is empty.
            read_back[key] = (title, issue["description"])
    expected = {key: CHANGED_BY_BD.get(key, value) for key, value in VALUES.items()}
    assert read_back == {key: (value, value) for key, value in expected.items()}
