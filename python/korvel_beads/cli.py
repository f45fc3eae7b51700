"""The korvel-beads command line: render, validate, preview or pour a Beads formula.

Exit status: 0 when the receipt succeeded, 1 when a stage failed, 2 when the request was refused
(the error's code and message go to standard error) or the command line itself was wrong.
"""

from __future__ import annotations

import argparse
import json
import os
import shlex
import sys
from collections.abc import Sequence
from importlib import metadata
from typing import Any, Literal, TextIO

from korvel_beads import _native

EXIT_SUCCEEDED = 0
EXIT_FAILED = 1
EXIT_REFUSED = 2
EXIT_INTERRUPTED = 130  # 128 + SIGINT, as shells report a run ended by Ctrl-C

# The refusal code, in --json output, of a command-line value that cannot be used.
USAGE_ERROR = "KORVEL_BEADS_USAGE"

_FORMULA_SUFFIXES = (".formula.toml", ".formula.json")

_Operation = Literal["render", "validate", "preview_pour", "pour"]
_OPERATION_NAMES: dict[str, _Operation] = {
    "render": "render",
    "validate": "validate",
    "preview-pour": "preview_pour",
    "pour": "pour",
}

_OPERATIONS = {
    "render": _native.render,
    "validate": _native.validate,
    "preview-pour": _native.preview_pour,
    "pour": _native.pour,
}

_DESCRIPTIONS = {
    "render": "Render the template into the formula file. Runs no bd command.",
    "validate": "Render, then check the formula with `bd cook FORMULA --dry-run --json`.",
    "preview-pour": (
        "Render, validate, resolve the active Beads registry with `bd where --json` (the formula "
        "must be FORMULAS_DIR/NAME.formula.toml or .json there), then preview the pour with "
        "`bd mol pour NAME --dry-run --json`. Creates nothing in Beads."
    ),
    "pour": (
        "As preview-pour, but runs `bd mol pour NAME --json`, which creates persistent beads. "
        "Refused unless --authorize-pour is given."
    ),
}

_SUMMARIES = {
    "render": "render the template into the formula file",
    "validate": "render, then check the formula with bd cook --dry-run",
    "preview-pour": "render, validate, resolve the registry, preview the pour (creates nothing)",
    "pour": "as preview-pour, but pour persistently (needs --authorize-pour)",
}

_EXAMPLES = """\
examples:
  # render a formula from a template and a JSON file of variables
  korvel-beads render --variables vars.json release.formula.toml.j2 out/release.formula.toml

  # override one variable (the value is JSON: quote strings) and check the result with bd
  korvel-beads validate --variables vars.json --set version='"1.4.0"' \\
      release.formula.toml.j2 out/release.formula.toml

  # preview a pour into the active registry, with a Beads variable, as JSON for a CI job
  korvel-beads preview-pour -C ~/project --var assignee=ci --json \\
      templates/release.formula.toml.j2 .beads/formulas/release.formula.toml

  # pour for real (creates persistent beads)
  korvel-beads pour --authorize-pour --formula-name release \\
      templates/release.formula.toml.j2 .beads/formulas/release.formula.toml

  # variables from another program, and a misspelt variable as an error instead of empty text
  make-vars | korvel-beads render --strict --variables - x.formula.toml.j2 x.formula.toml

exit status: 0 receipt succeeded, 1 a stage failed, 2 request refused or bad command line
"""


class UsageError(Exception):
    """A command-line value that cannot be used (exit status 2)."""


def _key_value(text: str, option: str) -> tuple[str, str]:
    key, separator, value = text.partition("=")
    if not separator:
        raise UsageError(f"{option} expects KEY=VALUE, got {text!r}")
    return key, value


def _load_variables(variables_file: str, stdin: TextIO | None) -> Any:
    """The JSON document of --variables FILE, or of standard input for `-`."""
    if variables_file == "-":
        stream = sys.stdin if stdin is None else stdin
        return json.loads(stream.read())
    with open(variables_file, encoding="utf-8") as handle:
        return json.load(handle)


def _compose_variables(
    variables_file: str | None, settings: Sequence[str], stdin: TextIO | None = None
) -> dict[str, Any]:
    variables: dict[str, Any] = {}
    if variables_file is not None:
        try:
            loaded = _load_variables(variables_file, stdin)
        except OSError as failure:
            raise UsageError(f"cannot read --variables file: {failure}") from failure
        # Python's JSON reader reports nesting deeper than the interpreter's recursion limit
        # with RecursionError rather than ValueError.
        except (ValueError, RecursionError) as failure:
            raise UsageError(
                f"--variables file {variables_file} is not JSON: {failure}"
            ) from failure
        if not isinstance(loaded, dict):
            raise UsageError(f"--variables file {variables_file} must hold a JSON object")
        variables.update(loaded)
    for setting in settings:
        key, text = _key_value(setting, "--set")
        try:
            variables[key] = json.loads(text)
        except (ValueError, RecursionError) as failure:
            raise UsageError(
                f"--set {key}: the value must be JSON (quote strings: {key}='\"text\"'): {failure}"
            ) from failure
    return variables


def _is_utf8(text: str) -> bool:
    # Bytes of the command line that are not UTF-8 arrive as lone surrogates, which the module
    # refuses with UnicodeEncodeError for a formula name.
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def _default_formula_name(output: str) -> str | None:
    name = os.path.basename(output)
    for suffix in _FORMULA_SUFFIXES:
        if name.endswith(suffix) and len(name) > len(suffix) and _is_utf8(name):
            return name[: -len(suffix)]
    # No name: the module then refuses the request by itself (a missing name, or an output path
    # that is not UTF-8).
    return None


def build_request(
    arguments: argparse.Namespace, stdin: TextIO | None = None
) -> _native.BeadComposeRequest:
    """The request that the parsed command line describes (`--variables -` reads `stdin`)."""
    bead_variables = dict(_key_value(item, "--var") for item in arguments.var)
    formula_name = arguments.formula_name
    if formula_name is not None and not _is_utf8(formula_name):
        raise UsageError(f"--formula-name is not UTF-8 text: {formula_name!r}")
    if formula_name is None and arguments.command in ("preview-pour", "pour"):
        formula_name = _default_formula_name(arguments.output)
    authorize = getattr(arguments, "authorize_pour", False)
    # Like `make -C`, the template and the output are named relative to the working directory
    # (absolute paths stay as they are); this also gives a bare output file name its directory.
    working_directory = arguments.working_directory
    # bd starts in the working directory, so a relative --bd path would otherwise be looked up
    # from there; like --variables it names a file from the current directory. A bare name
    # stays a name to find on PATH.
    bd = arguments.bd
    if bd is not None and os.sep in bd:
        bd = os.path.abspath(bd)
    return _native.BeadComposeRequest(
        working_directory,
        os.path.join(working_directory, arguments.template),
        os.path.join(working_directory, arguments.output),
        _compose_variables(arguments.variables, arguments.set, stdin),
        operation=_OPERATION_NAMES[arguments.command],
        formula_name=formula_name,
        bead_variables=bead_variables,
        bd_executable=bd,
        pour_authorization=(
            _native.PourAuthorization.CREATE_PERSISTENT_BEADS if authorize else None
        ),
        strict_variables=getattr(arguments, "strict", False),
    )


def receipt_to_dict(receipt: _native.BeadComposeReceipt) -> dict[str, Any]:
    """The receipt as plain JSON-ready values."""
    return {
        "schema": receipt.schema,
        "operation": receipt.operation,
        "rendered_formula": receipt.rendered_formula,
        "stages": [
            {
                "stage": stage.stage,
                "argv": stage.argv,
                "exit_status": stage.exit_status,
                "elapsed_ms": stage.elapsed_ms,
                "stdout_excerpt": stage.stdout_excerpt,
                "stderr_excerpt": stage.stderr_excerpt,
                "outcome": _outcome_to_dict(stage.outcome),
            }
            for stage in receipt.stages
        ],
        "outcome": _outcome_to_dict(receipt.outcome),
    }


def _outcome_to_dict(
    outcome: _native.BeadOutcome | _native.BeadStageOutcome,
) -> dict[str, str | None]:
    return {"kind": outcome.kind, "code": outcome.code, "message": outcome.message}


def _indented(text: str) -> str:
    return "".join(f"    {line}\n" for line in text.splitlines()) or "    (empty)\n"


def format_receipt(receipt: _native.BeadComposeReceipt) -> str:
    """The receipt for people: every stage with the reason of a failed one, the output of a failed
    one, and after a success bd's own output of the last stage (what a preview would create, what
    a pour made)."""
    lines = [f"{receipt.operation}: {receipt.rendered_formula}\n"]
    for stage in receipt.stages:
        outcome = stage.outcome
        status = outcome.kind if outcome.code is None else f"{outcome.kind} {outcome.code}"
        reason = "" if outcome.message is None else f": {outcome.message}"
        lines.append(f"  {stage.stage}: {status} in {stage.elapsed_ms} ms{reason}\n")
        if stage.argv:
            lines.append(f"    command: {shlex.join(stage.argv)}\n")
            status_text = "none (ended by a signal)"
            if stage.exit_status is not None:
                status_text = str(stage.exit_status)
            lines.append(f"    exit status: {status_text}\n")
        if outcome.kind == "failed" and stage.argv:
            lines.append("    standard output:\n" + _indented(stage.stdout_excerpt))
            lines.append("    standard error:\n" + _indented(stage.stderr_excerpt))
    last = receipt.stages[-1] if receipt.stages else None
    if receipt.outcome.kind == "succeeded" and last is not None and last.argv:
        lines.append(f"{last.stage} output of bd:\n" + _indented(last.stdout_excerpt))
        if last.stderr_excerpt:
            lines.append(f"{last.stage} messages of bd:\n" + _indented(last.stderr_excerpt))
    overall = receipt.outcome
    lines.append(
        f"outcome: {overall.kind}" + ("" if overall.code is None else f" {overall.code}") + "\n"
    )
    return "".join(lines)


def _version() -> str:
    try:
        return metadata.version("korvel-beads")
    except metadata.PackageNotFoundError:  # run from a source tree that was never installed
        return "unknown"


def _resolved(arguments: argparse.Namespace, path: str) -> str:
    """A TEMPLATE or OUTPUT argument as the module sees it: relative to the working directory."""
    return os.path.normpath(os.path.join(arguments.working_directory, path))


def refusal_hint(failure: _native.BeadComposeError, arguments: argparse.Namespace) -> str | None:
    """How to fix a refused request, when the command line can tell; None otherwise."""
    code = failure.code
    if code == "BEADS_TEMPLATE_PATH_INVALID":
        template = _resolved(arguments, arguments.template)
        output_directory = os.path.dirname(_resolved(arguments, arguments.output))
        if not os.path.isdir(arguments.working_directory):
            return f"the working directory {arguments.working_directory} (-C) does not exist"
        if not os.path.exists(template):
            return (
                f"the template {template} does not exist; TEMPLATE is relative to the working "
                f"directory {arguments.working_directory} (-C)"
            )
        if not os.path.isdir(output_directory):
            return (
                f"the output's directory {output_directory} does not exist; it must exist "
                "before korvel-beads writes the formula file into it"
            )
        return None
    if code == "BEADS_FORMULA_EXTENSION_UNSUPPORTED":
        return "the output file name must end in .formula.toml or .formula.json"
    if code == "BEADS_POUR_AUTH_REQUIRED":
        return (
            "pour creates persistent beads; add --authorize-pour to allow it "
            "(preview-pour shows what it would create)"
        )
    if code == "BEADS_BD_UNAVAILABLE":
        return "bd was not found or cannot run; install it on PATH or name it with --bd PATH"
    if code == "BEADS_FORMULA_NAME_REQUIRED":
        return "name the formula with --formula-name NAME"
    return None


def _registry_of(stage: _native.BeadStageReceipt) -> str | None:
    """The registry directory that `bd where --json` reported, if its output says."""
    try:
        document = json.loads(stage.stdout_excerpt)
    except ValueError:
        return None
    path = document.get("path") if isinstance(document, dict) else None
    return path if isinstance(path, str) else None


def receipt_hint(receipt: _native.BeadComposeReceipt, arguments: argparse.Namespace) -> str | None:
    """How to fix a failed receipt, when the command line can tell; None otherwise."""
    code = receipt.outcome.code
    if code not in ("BEADS_FORMULA_OUTSIDE_ACTIVE_REGISTRY", "BEADS_FORMULA_REGISTRY_AMBIGUOUS"):
        return None
    resolve = [s for s in receipt.stages if s.stage == "resolve_active_registry"]
    registry = _registry_of(resolve[-1]) if resolve else None
    if registry is None:
        return None
    formulas = os.path.join(registry, "formulas")
    name = arguments.formula_name or _default_formula_name(arguments.output) or "NAME"
    suffix = ".formula.json" if arguments.output.endswith(".formula.json") else ".formula.toml"
    if code == "BEADS_FORMULA_REGISTRY_AMBIGUOUS":
        return (
            f"{formulas} holds both {name}.formula.toml and {name}.formula.json; "
            "remove the one you do not mean"
        )
    return (
        f"bd where reports the active registry {registry}; the formula must be written to "
        f"{os.path.join(formulas, name + suffix)} (OUTPUT is relative to -C)"
    )


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="korvel-beads",
        description=(
            "Compose a Beads formula: render a formula template (delimiters {{{ and }}}, "
            "escaping chosen from the template's file name) into the formula file, then drive bd."
        ),
        epilog=_EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"korvel-beads {_version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for command, description in _DESCRIPTIONS.items():
        sub = commands.add_parser(
            command,
            help=_SUMMARIES[command],
            description=description,
            epilog=_EXAMPLES,
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        sub.add_argument(
            "template",
            help="the formula template inside the working directory, relative to it "
            "(e.g. x.formula.toml.j2)",
        )
        sub.add_argument(
            "output",
            help="the formula file to write, relative to the working directory; its name ends "
            "in .formula.toml or .formula.json (e.g. out/x.formula.toml)",
        )
        sub.add_argument(
            "-C",
            "--working-directory",
            default=os.curdir,
            metavar="DIR",
            help="the directory that holds the template and in which bd runs; TEMPLATE and "
            "OUTPUT are relative to it (default: the current directory; e.g. -C ~/project)",
        )
        sub.add_argument(
            "--variables",
            metavar="FILE",
            help="a JSON file holding an object: the template's variables, relative to the "
            "current directory, or - for standard input (e.g. vars.json)",
        )
        sub.add_argument(
            "--set",
            action="append",
            default=[],
            metavar="KEY=JSON",
            help="set one template variable to a JSON value, after --variables; repeatable "
            "(e.g. --set version='\"1.4\"' --set steps='[1,2]')",
        )
        sub.add_argument(
            "--strict",
            action="store_true",
            help="fail the rendering, naming the variable and the line, when the template prints, "
            "loops over, computes with or filters a variable it was not given (instead of "
            "printing it as empty text); `if x`, `x is defined` and `x | default(...)` still work",
        )
        sub.add_argument(
            "--var",
            action="append",
            default=[],
            metavar="KEY=VALUE",
            help="a Beads variable, passed to bd as --var KEY=VALUE; repeatable "
            "(e.g. --var assignee=ci)",
        )
        sub.add_argument(
            "--formula-name",
            metavar="NAME",
            help="the Beads formula name for preview-pour and pour (default: the output's file "
            "name without .formula.toml/.formula.json; e.g. --formula-name release)",
        )
        sub.add_argument(
            "--bd",
            metavar="PATH",
            help="the bd executable: a name found on PATH, or a path, relative to the current "
            "directory (default: bd; e.g. --bd /opt/beads/bin/bd)",
        )
        sub.add_argument(
            "--json",
            action="store_true",
            help="print the receipt (or the refusal) as JSON on standard output "
            "(e.g. --json | jq .outcome.kind)",
        )
        if command == "pour":
            sub.add_argument(
                "--authorize-pour",
                action="store_true",
                help="allow the pour to create persistent beads; pour refuses to run without it "
                "(e.g. pour --authorize-pour ...)",
            )
    return parser


def _emit(stream: TextIO, text: str) -> None:
    """Writes the text; a reader that went away (`korvel-beads ... | head -1`) is no error."""
    try:
        stream.write(text)
        stream.flush()
    except BrokenPipeError:
        # Point the stream at the null device, so that the interpreter's last flush of what is
        # still buffered does not fail again at exit.
        try:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, stream.fileno())
            os.close(null)
        except (OSError, ValueError):
            pass


def main(
    argv: Sequence[str] | None = None,
    stdout: TextIO | None = None,
    stderr: TextIO | None = None,
    stdin: TextIO | None = None,
) -> int:
    """Runs the command line and returns its exit status."""
    err = sys.stderr if stderr is None else stderr
    try:
        return _run(argv, sys.stdout if stdout is None else stdout, err, stdin)
    except KeyboardInterrupt:
        # bd runs in a process group of its own, so Ctrl-C reaches only this process, and only
        # once the running stage has ended; what the stages did is then not reported.
        _emit(err, "korvel-beads: interrupted\n")
        return EXIT_INTERRUPTED


def _run(argv: Sequence[str] | None, out: TextIO, err: TextIO, stdin: TextIO | None) -> int:
    arguments = _parser().parse_args(argv)
    try:
        request = build_request(arguments, stdin)
        receipt = _OPERATIONS[arguments.command](request)
    except UsageError as failure:
        _emit(err, f"korvel-beads: error: {failure}\n")
        # A value of the command line refused before the module saw it is still a refusal: a
        # reader of --json gets a document for every run that reached this point.
        if arguments.json:
            refusal: dict[str, str | None] = {
                "code": USAGE_ERROR,
                "message": str(failure),
                "stage": "command_line",
            }
            _emit(out, json.dumps({"error": refusal}, indent=2) + "\n")
        return EXIT_REFUSED
    except _native.BeadComposeError as failure:
        hint = refusal_hint(failure, arguments)
        _emit(
            err,
            f"{failure.code}: {failure.message}\n" + ("" if hint is None else f"hint: {hint}\n"),
        )
        if arguments.json:
            refusal = {"code": failure.code, "message": failure.message, "stage": failure.stage}
            _emit(out, json.dumps({"error": refusal}, indent=2) + "\n")
        return EXIT_REFUSED
    if arguments.json:
        _emit(out, json.dumps(receipt_to_dict(receipt), indent=2) + "\n")
    else:
        _emit(out, format_receipt(receipt))
    hint = receipt_hint(receipt, arguments)
    if hint is not None:
        _emit(err, f"hint: {hint}\n")
    # The status is the receipt's even when nobody read it: the stages have run (a pour has
    # created its beads), and a failure status would invite running them again.
    return EXIT_SUCCEEDED if receipt.outcome.kind == "succeeded" else EXIT_FAILED


if __name__ == "__main__":
    sys.exit(main())
