"""Generated loop cases: nested and recursive loops over several kinds of iterable, with inline
conditions, else branches, break and continue, unpacking, the loop variable's attributes and
methods, sets and namespace updates inside the body, macros and call blocks, all built from a fixed
seed. Values are printed through tojson, so that they compare as text, and Jinja2 decides the
output; where it fails, the engine must fail too."""

import random

from . import G

SEED = 5150
COUNT = 250

CONTEXT = {
    "nums": [5, 2, 8, 2, 11],
    "words": ["pear", "Fig", "apple", "fig"],
    "recs": [
        {"n": "b", "v": 2, "tags": ["x", "y"]},
        {"n": "a", "v": 7, "tags": []},
        {"n": "c", "v": 2, "tags": ["y"]},
    ],
    "conf": {"beta": 2, "alpha": 1, "gamma": 3},
    "tree": [
        {"name": "r1", "kids": [{"name": "k1", "kids": []}, {"name": "k2", "kids": []}]},
        {"name": "r2", "kids": [{"name": "k3", "kids": [{"name": "g1", "kids": []}]}]},
    ],
}

# (iterable, target, what the target prints, conditions on the target)
SOURCES = [
    ("nums", "x", "x", ["x > 3", "x is odd", "x != 2"]),
    ("words", "x", "x", ["x|length > 3", "x is lower", "'i' in x"]),
    ("range(4)", "x", "x", ["x > 0", "x is even"]),
    ("'abc'", "x", "x", ["x != 'b'"]),
    ("[]", "x", "x", ["x"]),
    ("recs", "x", "x.n", ["x.v > 2", "x.tags"]),
    ("recs|sort(attribute='v')", "x", "x.n ~ x.v", ["x.v == 2"]),
    ("recs|selectattr('tags')", "x", "x.tags", ["x.n != 'c'"]),
    ("conf|dictsort", "k, v", "k ~ '=' ~ v", ["v > 1", "k != 'beta'"]),
    ("conf", "x", "x", ["x != 'alpha'"]),
    ("nums|batch(2)", "x", "x", ["x|length == 2"]),
    ("words|map('upper')", "x", "x", ["x[0] == 'F'", "'P' in x"]),
]
ATTRIBUTES = [
    "loop.index",
    "loop.index0",
    "loop.revindex",
    "loop.revindex0",
    "loop.first",
    "loop.last",
    "loop.length",
    "loop.depth",
    "loop.previtem|default('-')",
    "loop.nextitem|default('-')",
    "loop.cycle('a', 'b')",
]


def _print(expr: str) -> str:
    return "{{{ (" + expr + ")|tojson }}}"


def _body(rng: random.Random, shown: str, conds: list[str], depth: int) -> str:
    parts = []
    for _ in range(rng.randint(1, 4)):
        roll = rng.random()
        if roll < 0.25:
            parts.append(_print(shown))
        elif roll < 0.45:
            parts.append(_print(rng.choice(ATTRIBUTES)))
        elif roll < 0.52:
            parts.append("{% if " + rng.choice(conds) + " %}{% continue %}{% endif %}")
        elif roll < 0.57:
            parts.append("{% if " + rng.choice(conds) + " %}{% break %}{% endif %}")
        elif roll < 0.64:
            parts.append("{% if loop.changed(" + shown + ") %}c{% endif %}")
        elif roll < 0.71:
            parts.append("{% set acc = acc ~ loop.index %}" + _print("acc"))
        elif roll < 0.78:
            parts.append("{% set ns.t = ns.t + 1 %}")
        elif roll < 0.84:
            parts.append("{{{ m(" + shown + ") }}}")
        elif roll < 0.88:
            parts.append(
                "{% call(v) c(loop.index) %}" + _print("v") + _print(shown) + "{% endcall %}"
            )
        elif depth < 2:
            parts.append(_loop(rng, depth + 1))
        else:
            parts.append(";")
    return "".join(parts)


def _loop(rng: random.Random, depth: int) -> str:
    iterable, target, shown, conds = rng.choice(SOURCES)
    inline = " if " + rng.choice(conds) if rng.random() < 0.3 else ""
    body = _body(rng, shown, conds, depth)
    # Jinja2 also runs `else` when every iteration left its body through break or continue, which
    # the engine does not copy (see statements.py): loops that can do so get no else branch.
    leaves = "{% break %}" in body or "{% continue %}" in body
    tail = "{% else %}E" if not leaves and rng.random() < 0.3 else ""
    return (
        "{% for "
        + target
        + " in "
        + iterable
        + inline
        + " %}["
        + body
        + "]"
        + tail
        + "{% endfor %}"
    )


def _recursive(rng: random.Random) -> str:
    shown = rng.choice(["n.name", "loop.depth", "loop.index ~ n.name", "loop.length"])
    inline = " if n.name != 'k2'" if rng.random() < 0.3 else ""
    return (
        "{% for n in tree"
        + inline
        + " recursive %}"
        + _print(shown)
        + "{% if n.kids %}({{{ loop(n.kids) }}}){% endif %}{% endfor %}"
    )


def _template(rng: random.Random) -> str:
    prologue = (
        "{% set ns = namespace(t=0) %}{% set acc = '' %}"
        "{% macro m(v) %}<{{{ v|tojson }}}>{% endmacro %}"
        "{% macro c(i) %}{{{ caller(i * 10) }}}{% endmacro %}"
    )
    body = _recursive(rng) if rng.random() < 0.15 else _loop(rng, 0)
    return prologue + body + "|" + _print("acc") + _print("ns.t")


def _cases():
    rng = random.Random(SEED)
    for index in range(COUNT):
        yield G(f"loop_generated_{index:03d}", _template(rng), CONTEXT)


CASES = list(_cases())
