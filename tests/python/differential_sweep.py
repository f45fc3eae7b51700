"""A longer hunt for differences from Jinja2 than the test suite runs: the generated case families
(expressions, filter chains, filter arguments, loops, macros, autoescaping, scoping, Unicode text,
whitespace control) built again from many more seeds, rendered by korvel_render and by Jinja2,
and every difference printed. The suite keeps one seed per family so that it stays quick; run
this after changing the evaluator, the parser or a built-in.

    cd tests/python
    ../../.venv/bin/python differential_sweep.py --seeds 1:60 [--count 300] [--family expression]

korvel_render is found as the suite finds it (KORVEL_RENDER, else build/test). The exit status is
1 when a difference was found. One difference is known and only counted: `%` whose right operand
is a list or an undefined value. The engine has no tuple, so it spreads a sequence as Python
spreads a tuple, and fails with "not all arguments converted" where Python reads the operand as a
mapping.
"""

from __future__ import annotations

import argparse
import sys
import warnings
from dataclasses import replace

import engine_cases
import test_engine_differential as differential
from engine_cases import (
    chain_mix,
    expression_mix,
    filter_args_mix,
    loop_mix,
    macro_mix,
    markup_mix,
    scoping_mix,
    text_mix,
    whitespace,
)

FAMILIES = {
    "expression": expression_mix,
    "filter": filter_args_mix,
    "chain": chain_mix,
    "loop": loop_mix,
    "macro": macro_mix,
    "markup": markup_mix,
    "scoping": scoping_mix,
    "text": text_mix,
    "whitespace": whitespace,
}
KNOWN_PERCENT = "not all arguments converted during string formatting"


def generate(family, seed: int, count: int) -> list[engine_cases.Case]:
    # The families read their seed and size from module constants when asked for their cases.
    saved = family.SEED, family.COUNT
    family.SEED, family.COUNT = seed, count
    try:
        cases = list(family._cases())
    finally:
        family.SEED, family.COUNT = saved
    return [replace(c, name=f"{c.name}_seed{seed}", either=True) for c in cases]


def compare(case: engine_cases.Case, got: dict, env) -> str | None:
    """None when the engine agrees with Jinja2, else a line describing the difference."""
    if "crash" in got:
        return f"crash (status {got['crash']}): {got['stderr'][-300:]}"
    try:
        want = engine_cases.render_with_jinja2(case, env)
    except Exception as refusal:  # Jinja2 refuses: the engine must fail too
        if "error" in got:
            return None
        return f"Jinja2 fails ({refusal!r:.150}), the engine renders {got['output']!r:.200}"
    if "error" in got:
        return f"the engine fails ({got['error']:.200}), Jinja2 renders {want!r:.200}"
    if got["output"] != want:
        return f"the engine renders {got['output']!r:.200}, Jinja2 {want!r:.200}"
    return None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seeds", default="1:20", help="FIRST:END, END excluded")
    parser.add_argument("--count", type=int, default=300, help="cases per family and seed")
    parser.add_argument("--family", action="append", choices=sorted(FAMILIES))
    args = parser.parse_args()
    if differential.TOOL is None:
        sys.exit("differential_sweep: korvel_render not found; build it or set KORVEL_RENDER")
    first, _, end = args.seeds.partition(":")
    seeds = range(int(first), int(end or int(first) + 1))
    warnings.filterwarnings("ignore", "invalid escape sequence", DeprecationWarning)
    env = engine_cases.jinja2_environment()

    total = known = found = 0
    for name in args.family or sorted(FAMILIES):
        for seed in seeds:
            cases = generate(FAMILIES[name], seed, args.count)
            results = differential.run_batch(cases)
            for case in cases:
                total += 1
                difference = compare(case, results[case.name], env)
                if difference is None:
                    continue
                if KNOWN_PERCENT in results[case.name].get("error", ""):
                    known += 1
                    continue
                found += 1
                print(f"{case.name}: {case.template!r}\n    {difference}")
    print(f"{total} cases: {found} differences, {known} known (`%` with a list or undefined)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
