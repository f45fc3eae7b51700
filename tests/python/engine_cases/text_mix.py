"""Generated text cases: strings assembled from pieces that are hard for Unicode text handling
(characters that change length when their case changes, title-case letters, final sigma,
combining marks, characters outside the BMP, Unicode spaces and line breaks, digits of other
scripts) run through the string filters and tests, indexing and slicing, built from a fixed seed.
Results go through tojson, whose \\u escapes show every character; Jinja2 decides them, and where
it fails the engine must fail too."""

import random

from . import G

SEED = 1912
COUNT = 250

PIECES = [
    "a",
    "Z",
    " ",
    "-",
    "ß",
    "İ",
    "ŉ",
    "ǅ",
    "ΣΑΣ",
    "ς",
    "e\u0301",
    "😀",
    "\u00a0",
    "\u2003",
    "\t",
    "\n",
    "\r\n",
    "\u2028",
    "\x85",
    "\x1c",
    "٣",
    "１２",
    "ﬁ",
    "Ǳ",
    "ǆ",
    "'",
    "(x",
    "[y",
    "<z",
]
# Text to text, and text to something else.
TEXT_FILTERS = [
    "upper",
    "lower",
    "title",
    "capitalize",
    "trim",
    "trim('a ß')",
    "reverse",
    "center(9)",
    "indent(1)",
    "indent(2, true, true)",
    "replace('ß', 'ss')",
    "replace('', '|', 3)",
    "urlencode",
    "string",
    "first",
    "last",
]
OTHER_FILTERS = [
    "wordcount",
    "length",
    "count",
    "list",
    "unique|list",
    "sort|join",
    "int(-1)",
    "float(-1.0)",
]
TESTS = ["lower", "upper", "string", "in('aß')"]
SLICES = ["[0]", "[-1]", "[1:]", "[:-1]", "[::-1]", "[::2]", "[1:4:2]", "[-3:]"]


def _text(rng: random.Random) -> str:
    # Never empty: first and last of empty text are undefined, which the two engines iterate
    # differently (the engine as no items, Jinja2 as a lazy reversal it cannot serialize).
    return "".join(rng.choice(PIECES) for _ in range(rng.randint(1, 6)))


def _case(rng: random.Random) -> str:
    roll = rng.random()
    source = "t"
    if roll < 0.7:
        chain = "|".join(rng.choice(TEXT_FILTERS) for _ in range(rng.randint(1, 2)))
        if rng.random() < 0.4:
            chain += "|" + rng.choice(OTHER_FILTERS)
        return "{{{ (" + source + "|" + chain + ")|tojson }}}"
    if roll < 0.85:
        return "{{{ (" + source + rng.choice(SLICES) + ")|tojson }}}"
    test = rng.choice(TESTS)
    if test.startswith("in("):
        # `in` with a string: through an if, as text.
        return "{% if " + source + " is " + test + " %}y{% else %}n{% endif %}"
    return "{{{ (" + source + " is " + test + ")|tojson }}}"


def _cases():
    rng = random.Random(SEED)
    for index in range(COUNT):
        yield G(f"text_generated_{index:03d}", _case(rng), {"t": _text(rng)})


CASES = list(_cases())
