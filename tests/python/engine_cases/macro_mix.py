"""Generated macro cases: macros with defaults, keyword arguments, varargs and kwargs, callers with
and without arguments, macros defined inside loops and other macros that read the names around
them, recursion, sets inside macro bodies and macro attributes, called in many ways, built from a
fixed seed. Values are printed through tojson; Jinja2 decides the output, and where it fails the
engine must fail too."""

import random

from . import G

SEED = 8128
COUNT = 250

CONTEXT = {"items": [3, 1, 2], "who": "ann", "conf": {"k": "v", "n": 2}}

# (definition, the calls it takes): every macro prints what it was given through tojson.
MACROS = [
    (
        "{% macro m(a, b=2) %}<{{{ [a, b]|tojson }}}>{% endmacro %}",
        ["m(1)", "m(1, 3)", "m(b=5, a=4)", "m(a='x')", "m()", "m(1, 2, 3)", "m(1, c=2)"],
    ),
    (
        "{% macro m(a, b=a) %}<{{{ [a, b]|tojson }}}>{% endmacro %}",
        ["m(1)", "m(1, 9)", "m(a=7)"],
    ),
    (
        "{% macro m(a) %}<{{{ a|tojson }}}{{{ varargs|tojson }}}{{{ kwargs|tojson }}}>"
        "{% endmacro %}",
        ["m(1)", "m(1, 2, 3)", "m(1, x=2)", "m(1, 2, y='z')", "m(a=1, q=2)"],
    ),
    (
        "{% macro m(x) %}[{{{ caller() }}}|{{{ x|tojson }}}]{% endmacro %}",
        ["m(1)"],
    ),
    (
        "{% macro m(x) %}[{% for i in x %}{{{ caller(i, loop.index) }}}{% endfor %}]{% endmacro %}",
        [],
    ),
    (
        "{% macro m(n) %}{% if n > 0 %}{{{ n }}}({{{ m(n - 1) }}}){% endif %}{% endmacro %}",
        ["m(3)", "m(0)", "m(items|length)"],
    ),
    (
        "{% macro m(v) %}{% set v = v ~ '!' %}{% set w = who %}{{{ [v, w]|tojson }}}{% endmacro %}",
        ["m('a')", "m(who)", "m(conf.k)"],
    ),
    (
        "{% macro m(a, b=[1]) %}{{{ (b + [a])|tojson }}}{% endmacro %}",
        ["m(2)", "m(2)", "m(3, b=[])"],
    ),
]
CALLER_BODIES = [
    "c",
    "{{{ who }}}",
    "{{{ items|sum }}}",
    "{% for i in items %}{{{ i }}}{% endfor %}",
]
CALL_WITH_ARGS = [
    "{% call(i, n) m(items) %}{{{ i * n }}},{% endcall %}",
    "{% call(i) m(items) %}{{{ i }}}{% endcall %}",
    "{% call(i, n, z=5) m(['a', 'b']) %}{{{ [i, n, z]|tojson }}}{% endcall %}",
]
ATTRIBUTES = ["m.name", "m.arguments", "m.catch_kwargs", "m.catch_varargs", "m.caller"]


def _uses(rng: random.Random, definition: str, calls: list[str]) -> str:
    parts = []
    for _ in range(rng.randint(1, 3)):
        roll = rng.random()
        if "caller(i" in definition:
            parts.append(rng.choice(CALL_WITH_ARGS))
        elif "caller()" in definition:
            parts.append(
                "{% call m("
                + rng.choice(["1", "who", "items"])
                + ") %}"
                + rng.choice(CALLER_BODIES)
                + "{% endcall %}"
            )
        elif roll < 0.15:
            parts.append("{{{ (" + rng.choice(ATTRIBUTES) + ")|tojson }}}")
        elif roll < 0.3:
            # Called inside a loop, with the loop's names as arguments.
            parts.append(
                "{% for who in items %}{{{ "
                + rng.choice(calls).replace("1", "who")
                + " }}}{% endfor %}"
            )
        else:
            parts.append("{{{ " + rng.choice(calls) + " }}}")
    return "".join(parts)


def _template(rng: random.Random) -> str:
    definition, calls = rng.choice(MACROS)
    roll = rng.random()
    if roll < 0.2 and calls:
        # Defined inside a loop: the macro sees the loop's names where it reads them.
        body = definition.replace("<", "<{{{ x }}}:", 1) if "<" in definition else definition
        return "{% for x in items %}" + body + _uses(rng, definition, calls) + "{% endfor %}"
    if roll < 0.35 and calls:
        # Defined inside another macro and called from there.
        return (
            "{% macro outer(x) %}"
            + definition
            + _uses(rng, definition, calls)
            + "{% endmacro %}{{{ outer(1) }}}{{{ outer('y') }}}"
        )
    if roll < 0.45 and calls:
        # Defined inside a call block's body.
        return (
            "{% macro wrap() %}({{{ caller() }}}){% endmacro %}{% call wrap() %}"
            + definition
            + _uses(rng, definition, calls)
            + "{% endcall %}"
        )
    return definition + _uses(rng, definition, calls)


def _cases():
    rng = random.Random(SEED)
    for index in range(COUNT):
        yield G(f"macro_generated_{index:03d}", _template(rng), CONTEXT)


CASES = list(_cases())
