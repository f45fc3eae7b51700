"""Generated autoescape cases: plain and safe text from the context meeting concatenation, `+`,
`%`, format, join, replace, case filters, escape, string, default, indent, trim, center, macros,
call blocks, set blocks and filter blocks inside an autoescape block, built from a fixed seed.
Only text is printed, so the outputs compare as they are; Jinja2 decides them, and where it fails
the engine must fail too."""

import random

from . import G

SEED = 4711
COUNT = 250

# From the context, not literals: Jinja2 folds constant expressions at compile time and the fold
# drops the safe mark, which is not the language's meaning (see markup.py).
CONTEXT = {
    "lt": "<",
    "amp": "a & b",
    "quote": '"it\'s"',
    "tag": "<b>bold</b>",
    "fmt": "<i>%s</i>",
    "words": ["<x>", "y&z", "'q'"],
    "plain": "plain",
}
SOURCES = [
    "lt",
    "amp",
    "quote",
    "tag",
    "plain",
    "(tag|safe)",
    "(amp|safe)",
    "(lt|e)",
    "(quote|escape)",
    "words[0]",
    "(words|first|safe)",
]
UNARY = [
    "upper",
    "lower",
    "title",
    "capitalize",
    "e",
    "escape",
    "safe",
    "string",
    "trim",
    "center(12)",
    "indent(2)",
    "replace('<', '[')",
    "replace('b', '<u>')",
    "default('<none>')",
    "reverse",
    "first",
    "last",
]
BINARY = ["~", "+"]


def _expr(rng: random.Random, depth: int) -> str:
    roll = rng.random()
    if depth > 2 or roll < 0.35:
        return rng.choice(SOURCES)
    if roll < 0.6:
        return "(" + _expr(rng, depth + 1) + "|" + rng.choice(UNARY) + ")"
    if roll < 0.78:
        op = rng.choice(BINARY)
        return "(" + _expr(rng, depth + 1) + " " + op + " " + _expr(rng, depth + 1) + ")"
    if roll < 0.86:
        return "(fmt|safe|format(" + _expr(rng, depth + 1) + "))"
    if roll < 0.93:
        return "((fmt|safe) % " + _expr(rng, depth + 1) + ")"
    sep = rng.choice(["', '", "'&'", "(lt|safe)", "lt"])
    items = ", ".join(_expr(rng, depth + 1) for _ in range(rng.randint(1, 3)))
    return "([" + items + "]|join(" + sep + "))"


def _stmt(rng: random.Random) -> str:
    roll = rng.random()
    if roll < 0.55:
        return "{{{ " + _expr(rng, 0) + " }}}"
    if roll < 0.65:
        return "{{{ m(" + _expr(rng, 1) + ") }}}"
    if roll < 0.72:
        return "{% call m(" + _expr(rng, 1) + ") %}<c>{{{ " + _expr(rng, 1) + " }}}{% endcall %}"
    if roll < 0.8:
        flt = rng.choice(["", " | upper", " | e", " | replace('<', '(')"])
        return "{% set t" + flt + " %}<s>{{{ " + _expr(rng, 1) + " }}}{% endset %}{{{ t ~ lt }}}"
    if roll < 0.88:
        flt = rng.choice(["upper", "e", "replace('&', '+')", "trim"])
        return "{% filter " + flt + " %}<f>{{{ " + _expr(rng, 1) + " }}}{% endfilter %}"
    if roll < 0.94:
        return "{% for w in words %}{{{ w ~ (w|safe) }}}{% endfor %}"
    return "{{{ (" + _expr(rng, 1) + ")|length }}}"


def _template(rng: random.Random) -> str:
    # Everything inside one autoescape block. Outside one, `~` of safe parts stays safe in the
    # engine where Jinja2 joins plain text; and a macro defined outside the block escapes inside
    # it in the engine, where Jinja2 decides escaping by where the macro was written.
    macro = "{% macro m(x) %}<m>{{{ x }}}{{{ caller() if caller else '' }}}</m>{% endmacro %}"
    inner = "".join(_stmt(rng) for _ in range(rng.randint(1, 4)))
    return "{% autoescape true %}" + macro + inner + "{% endautoescape %}"


def _cases():
    rng = random.Random(SEED)
    for index in range(COUNT):
        yield G(f"markup_generated_{index:03d}", _template(rng), CONTEXT)


CASES = list(_cases())
