"""Why a request failed, on every surface: the reason beside the code in receipts (Python, the
command line's text and its --json), strict variables, and the hints of the command line."""

from __future__ import annotations

import io
import json
import re
from pathlib import Path

import pytest

from korvel_beads import _native, cli

# Broken templates: (id, source, the failing line, what the message says after the file name's
# "formula rendering failed: " prefix and before " (in TEMPLATE:LINE)").
BROKEN = [
    ("unclosed-if", 'a = "x"\n{% if flag %}\nb = "y"\n', 3, r"syntax error: .*"),
    ("unknown-filter", 'a = "x"\nb = "{{{ name | upcase }}}"\n', 2, r"unknown filter: .*upcase.*"),
    (
        "safety-filter-on-missing",
        'a = "x"\n\nb = {{{ missing | yaml_safe }}}\n',
        3,
        r"invalid operation: value is not a string",
    ),
    ("division-by-zero", 'a = "x"\nb = {{{ 1 / 0 }}}\n', 2, r"invalid operation: .*"),
    (
        "later-line",
        'a = "{{{ name }}}"\n{% for s in steps %}\nid = "{{{ s.id }}}"\n{% endfor %}\n'
        'c = "{{{ name.nope.deeper }}}"\n',
        5,
        r"undefined value.*",
    ),
]
VARIABLES = {"name": "n", "flag": True, "steps": [{"id": "a"}, {"id": "b"}]}


def write_template(workspace, source: str) -> Path:
    workspace.template.write_text(source, encoding="utf-8")
    return workspace.template


def request(workspace, variables=None, **keywords):
    return _native.BeadComposeRequest(
        workspace.root,
        workspace.template,
        workspace.formulas / "release.formula.toml",
        VARIABLES if variables is None else variables,
        **keywords,
    )


def expected_message(workspace, line: int, reason: str) -> str:
    return "formula rendering failed: " + reason + re.escape(f" (in {workspace.template}:{line})")


def run_cli(*argv: str, stdin: str | None = None) -> tuple[int, str, str]:
    out, err = io.StringIO(), io.StringIO()
    source = None if stdin is None else io.StringIO(stdin)
    status = cli.main(list(argv), stdout=out, stderr=err, stdin=source)
    return status, out.getvalue(), err.getvalue()


def cli_args(workspace, *extra: str) -> list[str]:
    return [
        "-C",
        str(workspace.root),
        "templates/release.formula.toml.j2",
        ".beads/formulas/release.formula.toml",
        *extra,
    ]


@pytest.mark.parametrize(
    ("source", "line", "reason"), [c[1:] for c in BROKEN], ids=[c[0] for c in BROKEN]
)
def test_broken_template_names_file_line_and_reason_on_every_surface(
    workspace, source, line, reason
):
    write_template(workspace, source)
    pattern = expected_message(workspace, line, reason)

    receipt = _native.render(request(workspace))
    outcome, [stage] = receipt.outcome, receipt.stages
    assert (outcome.kind, outcome.code) == ("failed", "BEADS_RENDER_FAILED")
    assert re.fullmatch(pattern, outcome.message), outcome.message
    assert (stage.outcome.code, stage.outcome.message) == (outcome.code, outcome.message)
    # The rest of the receipt is as it was.
    assert (stage.argv, stage.stdout_excerpt, stage.stderr_excerpt) == ([], "", "")

    variables = ["--set", f"name={json.dumps('n')}", "--set", "flag=true"]
    variables += ["--set", 'steps=[{"id": "a"}, {"id": "b"}]']
    status, out, err = run_cli("render", *cli_args(workspace, *variables))
    assert (status, err) == (1, "")
    [stage_line] = [text for text in out.splitlines() if text.startswith("  render: ")]
    prefix = re.escape("  render: failed BEADS_RENDER_FAILED in ") + r"\d+ ms: "
    assert re.fullmatch(prefix + pattern, stage_line), stage_line
    assert out.endswith("outcome: failed BEADS_RENDER_FAILED\n")

    status, out, _ = run_cli("render", *cli_args(workspace, *variables, "--json"))
    document = json.loads(out)
    assert status == 1
    for outcome_object in (document["outcome"], document["stages"][0]["outcome"]):
        assert list(outcome_object) == ["kind", "code", "message"]
        assert re.fullmatch(pattern, outcome_object["message"])


def test_succeeded_outcomes_have_no_message(workspace, scripted_bd):
    receipt = _native.validate(request(workspace, bd_executable=scripted_bd.path))
    assert receipt.outcome.message is None
    assert [s.outcome.message for s in receipt.stages] == [None, None]
    status, out, _ = run_cli(
        "validate", *cli_args(workspace, "--set", 'name="n"', "--bd", str(scripted_bd.path))
    )
    assert status == 0
    assert ": " not in out.splitlines()[1].partition(" ms")[2]


def test_bd_stage_failure_carries_its_catalogue_message(workspace, scripted_bd):
    scripted_bd.configure(exit={"cook": 2})
    receipt = _native.validate(request(workspace, bd_executable=scripted_bd.path))
    assert (receipt.outcome.code, receipt.outcome.message) == (
        "BEADS_COOK_FAILED",
        "Beads formula validation failed",
    )
    assert receipt.stages[1].outcome.message == "Beads formula validation failed"
    assert receipt.stages[0].outcome.message is None


# Uses of an undefined value: (template line, what strict mode names). Strict off, every one
# renders (an empty text for the value); strict on, each fails naming the value and line 2.
UNDEFINED_USES = [
    ('t = "{{{ verison }}}"', "verison"),
    ('t = "{{{ settings.nmae }}}"', "settings.nmae"),
    ('t = "{% for s in stepz %}{{{ s }}}{% endfor %}"', "stepz"),
    ("t = \"{{{ verison ~ '-rc' }}}\"", "verison"),
    ("t = \"{{{ verison == '1' }}}\"", "verison"),
    ('t = "{{{ verison | upper }}}"', "verison"),
    ('t = "{{{ verison | trim }}}"', "verison"),
]
OPTIONAL_USES = [
    ('t = "{% if verison %}v{% endif %}"', 't = ""'),
    ('t = "{{{ verison is defined }}}/{{{ verison is undefined }}}"', 't = "false/true"'),
    ("t = \"{{{ verison | default('0.0') }}}\"", 't = "0.0"'),
    ("t = \"{{{ settings.get('nmae', 'x') }}}\"", 't = "x"'),
]


@pytest.mark.parametrize(("line", "name"), UNDEFINED_USES)
def test_strict_variables_refuse_each_use_of_an_undefined_value(workspace, line, name):
    write_template(workspace, f'a = "x"\n{line}\n')
    variables = {"version": "1.4", "settings": {"name": "s"}}
    lenient = _native.render(request(workspace, variables))
    assert lenient.outcome.kind == "succeeded"
    strict = _native.render(request(workspace, variables, strict_variables=True))
    assert strict.outcome.code == "BEADS_RENDER_FAILED"
    assert strict.outcome.message == (
        f"formula rendering failed: undefined value: '{name}' is undefined "
        f"(in {workspace.template}:2)"
    )


@pytest.mark.parametrize(("line", "rendered"), OPTIONAL_USES)
def test_strict_variables_keep_optional_variables_possible(workspace, line, rendered):
    write_template(workspace, f'a = "x"\n{line}\n')
    for strict in (False, True):
        receipt = _native.render(request(workspace, {"settings": {}}, strict_variables=strict))
        assert receipt.outcome.kind == "succeeded", receipt.outcome.message
        written = (workspace.formulas / "release.formula.toml").read_text(encoding="utf-8")
        assert written == f'a = "x"\n{rendered}'


def test_strict_variables_is_a_keyword_only_bool_readable_back(workspace):
    assert request(workspace).strict_variables is False
    assert request(workspace, strict_variables=True).strict_variables is True
    with pytest.raises(TypeError) as raised:
        request(workspace, strict_variables=1)
    assert str(raised.value) == "'int' object is not an instance of 'bool'"
    assert raised.value.__notes__ == ["while processing 'strict_variables'"]
    with pytest.raises(TypeError):
        _native.BeadComposeRequest(
            workspace.root,
            workspace.template,
            workspace.formulas / "x.formula.toml",
            {},
            *[None] * 7,
        )


def test_strict_flag_of_the_command_line_catches_a_misspelt_variable(workspace):
    write_template(workspace, 'a = "x"\nb = "{{{ nmae }}}"\n')
    status, out, _ = run_cli("render", *cli_args(workspace, "--set", 'name="n"'))
    assert status == 0
    status, out, _ = run_cli("render", *cli_args(workspace, "--set", 'name="n"', "--strict"))
    assert status == 1
    assert (
        "failed BEADS_RENDER_FAILED in " in out
        and f"undefined value: 'nmae' is undefined (in {workspace.template}:2)\n" in out
    )


# ----- the command line: hints, --version, --variables -, bd's output after a success -----


def test_refusal_hints(workspace, scripted_bd, tmp_path):
    bd = ["--bd", str(scripted_bd.path)]
    cases = [
        (
            [
                "render",
                "-C",
                str(workspace.root),
                "templates/release.formula.toml.j2",
                "missing/dir/release.formula.toml",
            ],
            "BEADS_TEMPLATE_PATH_INVALID",
            f"hint: the output's directory {workspace.root}/missing/dir does not exist; it must "
            "exist before korvel-beads writes the formula file into it",
        ),
        (
            [
                "render",
                "-C",
                str(workspace.root),
                "templates/release.formula.toml.j2",
                "release.toml",
            ],
            "BEADS_FORMULA_EXTENSION_UNSUPPORTED",
            "hint: the output file name must end in .formula.toml or .formula.json",
        ),
        (
            ["pour", *cli_args(workspace, *bd)],
            "BEADS_POUR_AUTH_REQUIRED",
            "hint: pour creates persistent beads; add --authorize-pour to allow it "
            "(preview-pour shows what it would create)",
        ),
        (
            ["validate", *cli_args(workspace, "--bd", str(tmp_path / "no-such-bd"))],
            "BEADS_BD_UNAVAILABLE",
            "hint: bd was not found or cannot run; install it on PATH or name it with --bd PATH",
        ),
        (
            [
                "render",
                "-C",
                str(workspace.root),
                "templates/relaese.formula.toml.j2",
                ".beads/formulas/release.formula.toml",
            ],
            "BEADS_TEMPLATE_PATH_INVALID",
            f"hint: the template {workspace.root}/templates/relaese.formula.toml.j2 does not "
            f"exist; TEMPLATE is relative to the working directory {workspace.root} (-C)",
        ),
    ]
    for argv, code, hint in cases:
        status, out, err = run_cli(*argv, "--set", 'name="n"')
        assert status == 2, err
        first, second = err.splitlines()
        assert first.startswith(code + ": ")
        assert second == hint
        # The native error text is unchanged: it is the line before the hint.
        with pytest.raises(_native.BeadComposeError) as raised:
            cli._OPERATIONS[argv[0]](cli.build_request(cli._parser().parse_args([*argv])))
        assert first == f"{raised.value.code}: {raised.value.message}"


def test_formula_outside_the_registry_shows_where_it_must_go(workspace, scripted_bd, tmp_path):
    elsewhere = tmp_path / "other-registry"
    (elsewhere / "formulas").mkdir(parents=True)
    scripted_bd.configure(where_path=str(elsewhere))
    status, out, err = run_cli(
        "preview-pour", *cli_args(workspace, "--bd", str(scripted_bd.path), "--set", 'name="n"')
    )
    assert status == 1
    assert "failed BEADS_FORMULA_OUTSIDE_ACTIVE_REGISTRY in " in out
    assert err == (
        f"hint: bd where reports the active registry {elsewhere}; the formula must be written to "
        f"{elsewhere}/formulas/release.formula.toml (OUTPUT is relative to -C)\n"
    )


def test_version(capsys):
    with pytest.raises(SystemExit) as exited:
        cli.main(["--version"])
    assert exited.value.code == 0
    assert re.fullmatch(r"korvel-beads \d+\.\d+\.\d+\S*\n", capsys.readouterr().out)


def test_variables_from_standard_input(workspace):
    status, out, err = run_cli(
        "render",
        *cli_args(workspace, "--variables", "-", "--set", 'description="d"'),
        stdin='{"name": "from stdin", "description": "overridden"}',
    )
    assert (status, err) == (0, "")
    written = (workspace.formulas / "release.formula.toml").read_text(encoding="utf-8")
    assert written == 'formula = "from stdin"\ndescription = "d"'
    status, _, err = run_cli("render", *cli_args(workspace, "--variables", "-"), stdin="[1]")
    assert status == 2
    assert err == "korvel-beads: error: --variables file - must hold a JSON object\n"


@pytest.mark.parametrize(
    ("command", "last_stage", "extra"),
    [
        ("validate", "validate", []),
        ("preview-pour", "preview_pour", []),
        ("pour", "pour", ["--authorize-pour"]),
    ],
)
def test_success_shows_what_bd_said_in_the_last_stage(
    workspace, scripted_bd, command, last_stage, extra
):
    scripted_bd.configure(
        where_path=str(workspace.beads_dir),
        stdout={"cook": '{"cooked": true}\n', "pour": '{"created": ["bd-1", "bd-2"]}\n'},
        stderr={"pour": "note: 2 beads\n"},
    )
    argv = cli_args(workspace, "--bd", str(scripted_bd.path), "--set", 'name="n"', *extra)
    status, out, err = run_cli(command, *argv)
    assert (status, err) == (0, "")
    said = {"validate": '{"cooked": true}', "preview_pour": '{"created": ["bd-1", "bd-2"]}'}
    said["pour"] = said["preview_pour"]
    tail = f"{last_stage} output of bd:\n    {said[last_stage]}\n"
    if last_stage != "validate":
        tail += f"{last_stage} messages of bd:\n    note: 2 beads\n"
    assert out.endswith(tail + "outcome: succeeded\n"), out
    # A render runs no bd, so there is nothing of bd's to show.
    status, out, _ = run_cli("render", *argv[: -1 if extra else None])
    assert "output of bd" not in out


# ----- the two XML filters keep line structure -----


@pytest.mark.parametrize(
    ("expression", "value", "expected"),
    [
        ("v | xml_char_safe", "a\tb\nc\r\nd", "a\tb\nc\r\nd"),
        ("v | xml_char_safe", "<\t\x01\r>", "&lt;\t&#xfffd;\r&gt;"),
        ("v", "<\t\x01\r>", "&lt;\t&#xfffd;\r&gt;"),  # korvel-html itself
        ("v | cdata_escape", "a\r\nb\tc", "a\r\nb\tc"),
        ("v | cdata_escape", "]]>\r\x02", "]]]]><![CDATA[>\r\ufffd"),
    ],
)
def test_xml_escapes_write_tab_line_feed_and_carriage_return_unchanged(
    workspace, expression, value, expected
):
    template = workspace.root / "templates" / "page.xml.j2"
    template.write_text("<p>{{{ " + expression + " }}}</p>", "utf-8")
    output = workspace.root / "page.formula.toml"
    receipt = _native.render(
        _native.BeadComposeRequest(workspace.root, template, output, {"v": value})
    )
    assert receipt.outcome.kind == "succeeded", receipt.outcome.message
    assert output.read_bytes().decode("utf-8") == f"<p>{expected}</p>"
