#!/usr/bin/env python3
"""The precompiled-header planner of scripts/compile-alone over a small tree
of units and headers described in place: which headers it precompiles for
which units, and which units it leaves without one."""

import importlib.machinery
import importlib.util
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("compile_alone", os.path.join(HERE, "..", "compile-alone"))
definition = importlib.util.spec_from_loader("compile_alone", loader)
compile_alone = importlib.util.module_from_spec(definition)
loader.exec_module(compile_alone)

FLAGS = ("c++", "-I", "outside")
OTHER_FLAGS = ("c++", "-I", "outside", "-DOTHER")


class Scan:
    def __init__(self, includes_first):
        self.includes_first = includes_first


class Tree:
    """Units and headers: `units` maps a unit to the project headers it
    includes for sure and the outside headers it includes; `outside` maps an
    outside header to the files it reads and their size in bytes."""

    def __init__(self, units, outside, project_bytes=None, late=(), defines=()):
        self.units, self.outside_files = units, outside
        self.project_bytes = project_bytes or {}
        self.late, self.defines = set(late), set(defines)

    # What plan_pchs asks of the project's includes.
    def outside(self, unit):
        return None if unit in self.defines else list(self.units[unit][1])

    def scan(self, unit):
        return Scan(unit not in self.late)

    def sure(self, unit):
        return {unit, *self.units[unit][0]}

    # What it asks of the outside headers.
    @staticmethod
    def folders(flags):
        return ("outside",)

    def reach(self, name, folders, sure):
        return frozenset(self.outside_files[name])

    def own_file(self, name, folders):
        return self.outside_files[name][0]

    def seconds(self, lines, flags):
        total = 0.0
        for line in lines:
            name = line[1:-1]
            if line.startswith('"'):
                total += compile_alone.PROJECT_SECONDS_PER_BYTE * self.project_bytes.get(name, 0)
            else:
                total += compile_alone.OUTSIDE_SECONDS_PER_BYTE * 1e6 * len(self.outside_files[name])
        return total


# An outside header that reads this many files of a megabyte each costs a
# unit about that many times 0.07 s to parse.
def heavy(name, files):
    return [f"{name}/{n}" for n in range(files)]


def plan(tree, flags=None):
    todo = {(unit, (flags or {}).get(unit, FLAGS)): None for unit in tree.units}
    return compile_alone.plan_pchs(todo, tree, tree)


def units(names, project=(), outside=()):
    return {name: (list(project), list(outside)) for name in names}


BIG = heavy("big", 30)  # about 2.1 s a unit
QT = heavy("qt", 20)  # about 1.4 s
TINY = heavy("tiny", 1)  # about 0.07 s
A = [f"a{n}.h" for n in range(10)]
B = [f"b{n}.h" for n in range(4)]
FIVE = A[:5]

CASES = [
    # (what, tree, the units' flags where not FLAGS, {unit: include lines})
    ("five units of one costly header share it",
     Tree(units(FIVE, outside=["big"]), {"big": BIG}), None,
     {u: ("<big>",) for u in FIVE}),
    ("three never pay for it: writing one costs three parses",
     Tree(units(A[:3], outside=["big"]), {"big": BIG}), None, {}),
    ("a cheap header is not worth it, however many share it",
     Tree(units(A, outside=["tiny"]), {"tiny": TINY}), None, {}),
    ("a unit with code before its includes, or one whose headers define first, takes none",
     Tree(units(A[:7], outside=["big"]), {"big": BIG}, late=["a5.h"], defines=["a6.h"]), None,
     {u: ("<big>",) for u in FIVE}),
    ("a unit takes the largest one whose headers it all includes",
     Tree({**units(A, outside=["big", "qt"]), **units(B, outside=["big"])}, {"big": BIG, "qt": QT}), None,
     {**{u: ("<big>", "<qt>") for u in A}, **{u: ("<big>",) for u in B}}),
    ("a project header counts, after the outside ones",
     Tree(units(FIVE, project=["p/common.h"], outside=["big"]), {"big": BIG},
          project_bytes={"p/common.h": 1_500_000}), None,
     {u: ("<big>", '"p/common.h"') for u in FIVE}),
    ("units of other flags are planned apart",
     Tree(units(A[:8], outside=["big"]), {"big": BIG}), {u: OTHER_FLAGS for u in A[5:8]},
     {u: ("<big>",) for u in FIVE}),
]


class PlanPchs(unittest.TestCase):
    def test_each_unit_gets_the_headers_worth_precompiling_for_it(self):
        for what, tree, flags, expected in CASES:
            with self.subTest(what):
                chosen = plan(tree, flags)
                got = {key[0]: lines for key, (unit_flags, lines) in chosen.items()}
                self.assertEqual(got, expected)
                for key, (unit_flags, _) in chosen.items():
                    self.assertEqual(unit_flags, key[1], "a unit takes a header made with its own flags")


if __name__ == "__main__":
    unittest.main()
