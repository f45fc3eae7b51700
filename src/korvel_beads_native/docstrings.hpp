// The docstrings of the module's classes, their properties and its functions, word for word those
// of the typing stub python/korvel_beads/_native.pyi, so that help() at run time says what the
// stub says (test_module_surface.py compares the two). A constructible class's and a function's
// docstring starts with its text signature and the "--" line. Internal to the binding.
#pragma once

namespace korvel_beads::native::doc {

// A first line holding the call signature, followed by the "--" line and a blank line, lets
// CPython build __text_signature__ from it and leave only the rest in __doc__. Each array is an
// inline constexpr variable, so every translation unit shares one definition.
inline constexpr char kBeadComposeError[] =
    "BeadComposeError(code, message, stage=None)\n"
    "--\n"
    "\n"
    "A request that cannot be run safely: a stable ``BEADS_...`` code, a message and a stage.\n"
    "\n"
    "``str()`` of the error is its message. All three arguments are positional only.";
// Property docstrings have no signature line, because a property is not called.
inline constexpr char kBeadComposeError_code[] =
    "The stable error code, for example \"BEADS_UNKNOWN_SCHEMA\".";
inline constexpr char kBeadComposeError_stage[] =
    "The stage the failure belongs to: \"request\", \"render\", \"validate\", ... or None.";
inline constexpr char kBeadComposeError_message[] = "The human-readable message.";

// There is no signature line here, since these classes cannot be instantiated.
inline constexpr char kBeadOperation[] =
    "The operations a request can ask for (plain str constants; not instantiable).";

inline constexpr char kPourAuthorization[] =
    "The explicit permission a persistent pour needs (a str constant; not instantiable).";

inline constexpr char kBeadStage[] =
    "The stages a receipt can record (plain str constants; not instantiable).";

// The module-made classes have no signature line either, because Python code never constructs
// them.
inline constexpr char kBeadStageOutcome[] = "How one stage ended (made by the module only).";
inline constexpr char kBeadStageOutcome_kind[] = "\"succeeded\", \"skipped\" or \"failed\".";
inline constexpr char kBeadStageOutcome_code[] =
    "The ``BEADS_...`` code of a failed stage, else None.";
// This text and kBeadOutcome_message must both match the stub word for word; change them together
// with it.
inline constexpr char kBeadStageOutcome_message[] =
    "Why the stage failed: the message of the error whose code it is; None when code is None.\n"
    "\n"
    "For a render failure it names the template and the line.";

inline constexpr char kBeadOutcome[] = "How the whole request ended (made by the module only).";
inline constexpr char kBeadOutcome_kind[] = "\"succeeded\", \"refused\" or \"failed\".";
inline constexpr char kBeadOutcome_code[] =
    "The ``BEADS_...`` code when refused or failed, else None.";
inline constexpr char kBeadOutcome_message[] =
    "Why it failed: the message of the error whose code it is; None when code is None.\n"
    "\n"
    "For a render failure it names the template and the line.";

inline constexpr char kBeadStageReceipt[] =
    "The record of one stage that ran (made by the module only).";
inline constexpr char kBeadStageReceipt_stage[] =
    "The stage text, one of the ``BeadStage`` values.";
// The stub promises a new list on each read, so the getter behind it must build a fresh list
// rather than hand out a shared one.
inline constexpr char kBeadStageReceipt_argv[] =
    "The ``bd`` command line, program first; empty for the render stage. A new list.";
inline constexpr char kBeadStageReceipt_exit_status[] =
    "The child's exit status; None when a signal ended it, and for the render stage.";
inline constexpr char kBeadStageReceipt_elapsed_ms[] =
    "Elapsed wall time of the stage in whole milliseconds.";
// The 16384 limit is stated to callers here; if the excerpt length changes elsewhere, this text
// and the stub must change with it.
inline constexpr char kBeadStageReceipt_stdout_excerpt[] =
    "The first 16384 characters of the child's standard output.";
inline constexpr char kBeadStageReceipt_stderr_excerpt[] =
    "The first 16384 characters of the child's standard error.";
inline constexpr char kBeadStageReceipt_outcome[] = "How the stage ended.";

inline constexpr char kBeadComposeReceipt[] =
    "The result of a request that got past validation (made by the module only).";
inline constexpr char kBeadComposeReceipt_schema[] = "Always \"korvel/beads/v1\".";
inline constexpr char kBeadComposeReceipt_operation[] =
    "The operation that ran, one of the ``BeadOperation`` values.";
inline constexpr char kBeadComposeReceipt_rendered_formula[] =
    "The absolute path of the rendered formula file.";
inline constexpr char kBeadComposeReceipt_stages[] =
    "Every stage that ran, in order; never empty. A new list each read.";
inline constexpr char kBeadComposeReceipt_outcome[] =
    "How the request ended: succeeded, or failed with the failing stage's code.";

// Adjacent literals join into one string, so a wrap inside the text, as at "paths, " and
// "schema\n", puts no break into the result; only the explicit "\n" sequences do. "schema=..."
// shows that the default exists without printing its value.
inline constexpr char kBeadComposeRequest[] =
    "BeadComposeRequest(working_directory, template, rendered_formula, compose_variables, *, "
    "operation=\"render\", formula_name=None, bead_variables=None, bd_executable=None, "
    "pour_authorization=None, schema=..., strict_variables=False)\n"
    "--\n"
    "\n"
    "One composition: where to work, what to render where, and what to tell ``bd``.\n"
    "\n"
    "The constructor checks the shape of the values and raises ``BeadComposeError`` (code\n"
    "\"BEADS_REQUEST_DESERIALIZATION_FAILED\", stage \"request\") for a refused value; paths, "
    "schema\n"
    "and variable rules are checked when the request runs. With ``strict_variables=True`` a\n"
    "template that prints, loops over, computes with or filters a variable it was not given fails\n"
    "to render instead of printing it as empty text.";
inline constexpr char kBeadComposeRequest_schema[] = "The schema identifier the request carries.";
// These four texts are the BeadOperation constants, the values a stored operation can take.
inline constexpr char kBeadComposeRequest_operation[] =
    "The stored operation: \"render\", \"validate\", \"preview_pour\" or \"pour\".";
inline constexpr char kBeadComposeRequest_working_directory[] =
    "The working directory as given (not resolved).";
inline constexpr char kBeadComposeRequest_template[] = "The formula template path as given.";
inline constexpr char kBeadComposeRequest_rendered_formula[] =
    "The rendered formula path as given.";
inline constexpr char kBeadComposeRequest_compose_variables[] =
    "The template's context as JSON values; a new dict, keys sorted, on every read.";
inline constexpr char kBeadComposeRequest_formula_name[] = "The Beads formula name, or None.";
inline constexpr char kBeadComposeRequest_bead_variables[] =
    "The ``--var`` variables for ``bd``; a new dict, keys sorted, on every read.";
inline constexpr char kBeadComposeRequest_bd_executable[] =
    "The ``bd`` executable, or None for \"bd\" found on PATH.";
inline constexpr char kBeadComposeRequest_pour_authorization[] =
    "\"CreatePersistentBeads\" when given, else None.";
inline constexpr char kBeadComposeRequest_strict_variables[] =
    "Whether an undefined variable fails the rendering instead of printing as empty.";

// The text signature names the parameter "request", matching kRequestParameter in the binding, so
// help() and keyword calls agree.
inline constexpr char kExecute[] =
    "execute(request)\n"
    "--\n"
    "\n"
    "Run the operation stored in the request.";
// render, validate, preview_pour and pour each run their own fixed operation and ignore the one
// stored in the request; only execute uses the stored one.
inline constexpr char kRender[] =
    "render(request)\n"
    "--\n"
    "\n"
    "Render the formula file only, whatever the request's operation.";
inline constexpr char kValidate[] =
    "validate(request)\n"
    "--\n"
    "\n"
    "Render, then check the formula with ``bd cook --dry-run``.";
inline constexpr char kPreviewPour[] =
    "preview_pour(request)\n"
    "--\n"
    "\n"
    "Render, validate, resolve the active registry and preview the pour (``--dry-run``).";
// The permission meant here is the PourAuthorization constant CREATE_PERSISTENT_BEADS, which the
// request carries as pour_authorization.
inline constexpr char kPour[] =
    "pour(request)\n"
    "--\n"
    "\n"
    "Render, validate, resolve the active registry and pour persistently (needs authorization).";

}  // namespace korvel_beads::native::doc
