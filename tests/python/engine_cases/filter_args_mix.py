"""Generated filter cases: built-in filters called with their arguments in every form Jinja2
takes (positional, by keyword, mixed, defaults left out, flags such as case_sensitive, reverse and
boolean, attribute paths with dots and indexes, several attributes at once), on inputs of the kinds
each filter takes, sometimes chained, built from a fixed seed. Results go through tojson; where
Jinja2 fails, the engine must fail too."""

import random

from . import G

SEED = 6061
COUNT = 300

CONTEXT = {
    "recs": [
        {"n": "b", "v": 2, "w": "Bx", "tags": ["x", "y"], "o": {"k": 3}},
        {"n": "a", "v": 7, "w": "ax", "tags": [], "o": {"k": 1}},
        {"n": "B", "v": 2, "w": "bx", "tags": ["y"], "o": {"k": 2}},
        {"n": "c", "v": -1, "tags": ["z", "x"], "o": {"k": 3}},
    ],
    "strs": ["pear", "Fig", "apple", "fig", "Apple", ""],
    "nums": [5, -2, 8, 2, 11, 0],
    "floats": [2.5, -0.125, 3.0, 1e3],
    "conf": {"beta": 2, "Alpha": 1, "gamma": 3, "alpha": 0},
    "text": "  Hello wOrld, this is a Longer line\nand a second line  \n\nthird ",
    "word": "-x-y-x-",
}

# The inputs a filter takes, by kind.
INPUTS = {
    "records": ["recs", "recs[:2]", "recs|reverse|list", "[]"],
    "strings": ["strs", "strs[1:4]", "['b', 'A', 'a', 'B']", "[]"],
    "numbers": ["nums", "floats", "nums[2:]", "[1, 2.5, -3]", "[]"],
    "text": ["text", "word", "''", "'a'", "'Ab Cd'", "strs[2]"],
    "map": ["conf", "{}", "{'b': 1, 'a': 'x'}", "recs[0]"],
    "scalar": ["7", "-3", "2.675", "'12'", "'0x1f'", "' 3 '", "'abc'", "none", "true"],
}

# (input kind, filter with its arguments, whether Jinja2 returns an iterator)
CALLS = [
    ("records", "sort(attribute='n')", False),
    ("records", "sort(attribute='n', case_sensitive=true)", False),
    ("records", "sort(attribute='v,n')", False),
    ("records", "sort(attribute='o.k', reverse=true)", False),
    ("records", "sort(false, false, 'w')", False),
    ("records", "map(attribute='w', default='-')", True),
    ("records", "map(attribute='tags.0')", True),
    ("records", "map(attribute='o.k')", True),
    ("records", "selectattr('tags')", True),
    ("records", "selectattr('v', 'gt', 1)", True),
    ("records", "selectattr('n', 'in', ['a', 'b'])", True),
    ("records", "rejectattr('v', 'equalto', 2)", True),
    ("records", "rejectattr('o.k', 'odd')", True),
    ("records", "groupby('v')", False),
    ("records", "groupby('w', default='none')", False),
    ("records", "groupby(attribute='n', case_sensitive=true)", False),
    ("records", "groupby('o.k')", False),
    ("records", "unique(attribute='v')", True),
    ("records", "unique(false, 'n')", True),
    ("records", "min(attribute='v')", False),
    ("records", "max(attribute='n', case_sensitive=true)", False),
    ("records", "sum(attribute='v')", False),
    ("records", "sum(attribute='o.k', start=10)", False),
    ("records", "join(', ', attribute='n')", False),
    ("records", "join(attribute='v')", False),
    ("records", "batch(3, fill_with='-')", True),
    ("records", "slice(3)", True),
    ("records", "map('attr', 'v')", True),
    ("strings", "sort", False),
    ("strings", "sort(case_sensitive=true)", False),
    ("strings", "sort(reverse=true)", False),
    ("strings", "unique", True),
    ("strings", "unique(case_sensitive=true)", True),
    ("strings", "min", False),
    ("strings", "max(case_sensitive=true)", False),
    ("strings", "select", True),
    ("strings", "reject('lower')", True),
    ("strings", "select('equalto', 'fig')", True),
    ("strings", "map('upper')", True),
    ("strings", "map('replace', 'p', 'P', 1)", True),
    ("strings", "map('default', 'empty', true)", True),
    ("strings", "join('|')", False),
    ("strings", "batch(4)", True),
    ("strings", "slice(4, 'z')", True),
    ("strings", "first", False),
    ("strings", "last", False),
    ("strings", "reverse", True),
    ("strings", "length", False),
    ("numbers", "sum", False),
    ("numbers", "sum(start=0.5)", False),
    ("numbers", "max", False),
    ("numbers", "min", False),
    ("numbers", "sort", False),
    ("numbers", "map('round', 1)", True),
    ("numbers", "map('abs')", True),
    ("numbers", "map('int')", True),
    ("numbers", "map('float')", True),
    ("numbers", "select('odd')", True),
    ("numbers", "reject('divisibleby', 4)", True),
    ("numbers", "select('gt', 2)", True),
    ("numbers", "unique", True),
    ("numbers", "join(' + ')", False),
    ("text", "indent", False),
    ("text", "indent(2, true)", False),
    ("text", "indent(width=3, first=true, blank=true)", False),
    ("text", "indent('> ')", False),
    ("text", "replace('x', 'Z')", False),
    ("text", "replace('x', 'Z', 2)", False),
    ("text", "replace('', '.')", False),
    ("text", "trim", False),
    ("text", "trim('-')", False),
    ("text", "title", False),
    ("text", "capitalize", False),
    ("text", "wordcount", False),
    ("text", "urlencode", False),
    ("text", "count", False),
    ("text", "list", False),
    ("text", "reverse", False),
    ("text", "first", False),
    ("text", "format", False),
    ("text", "center(20)", False),
    ("text", "truncate(9)", False),
    ("text", "truncate(9, true, '..')", False),
    ("text", "truncate(10, killwords=false, end='!', leeway=0)", False),
    ("text", "default('d', boolean=true)", False),
    ("text", "lower|replace(' ', '_')", False),
    ("map", "dictsort", False),
    ("map", "dictsort(true)", False),
    ("map", "dictsort(by='value')", False),
    ("map", "dictsort(false, 'key', true)", False),
    ("map", "dictsort(reverse=true, case_sensitive=true)", False),
    ("map", "items", True),
    ("map", "list", False),
    ("map", "length", False),
    ("map", "urlencode", False),
    ("map", "attr('beta')", False),
    ("map", "first", False),
    ("scalar", "int", False),
    ("scalar", "int(-1)", False),
    ("scalar", "int(0, 16)", False),
    ("scalar", "int(base=16)", False),
    ("scalar", "float", False),
    ("scalar", "float(default=-1.5)", False),
    ("scalar", "round(2)", False),
    ("scalar", "round(1, 'ceil')", False),
    ("scalar", "round(precision=0, method='floor')", False),
    ("scalar", "abs", False),
    ("scalar", "default(5)", False),
    ("scalar", "default(5, true)", False),
    ("scalar", "string", False),
    ("scalar", "length", False),
    ("scalar", "urlencode", False),
]
# Where the engines differ by design: a float, none, true and any list or map print in the
# engine's own display form when a filter turns them into text.
DISPLAY_TO_TEXT = ("string", "urlencode", "length", "map('upper')", "map('replace'")
NOT_PLAIN = ("2.675", "none", "true", "recs[0]")
# Calls whose result is a list (of lists, of groups, of characters), which no filter of the
# input's kind may follow.
NESTING = ("batch", "slice", "groupby", "items", "dictsort", "list")


def _call(rng: random.Random, kind: str | None = None) -> tuple[str, str, bool]:
    while True:
        k, call, lazy = rng.choice(CALLS)
        if kind is None or k == kind:
            return k, call, lazy


def _case(rng: random.Random) -> str:
    while True:
        kind, call, lazy = _call(rng)
        source = rng.choice(INPUTS[kind])
        if not (source in NOT_PLAIN and call.startswith(DISPLAY_TO_TEXT)):
            break
    chain = call + ("|list" if lazy else "")
    if rng.random() < 0.2 and not call.startswith(NESTING):
        # A second call on what the first returned, when it takes that kind.
        then_kind = "strings" if call.startswith(("map(", "join")) else kind
        _, follow, follow_lazy = _call(rng, then_kind)
        if not (source in NOT_PLAIN and follow.startswith(DISPLAY_TO_TEXT)):
            chain += "|" + follow + ("|list" if follow_lazy else "")
    return "{{{ (" + source + ")|" + chain + "|tojson }}}"


def _cases():
    rng = random.Random(SEED)
    for index in range(COUNT):
        yield G(f"filter_args_generated_{index:03d}", _case(rng), CONTEXT)


CASES = list(_cases())
