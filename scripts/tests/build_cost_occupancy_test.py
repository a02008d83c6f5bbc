#!/usr/bin/env python3
"""How scripts/build-cost reads a build's jobs from Ninja's log: the last
build's steps only, a step of several outputs once, and the seconds where
fewer jobs ran than the build's most, with those at its end."""

import importlib.machinery
import importlib.util
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("build_cost", os.path.join(HERE, "..", "build-cost"))
definition = importlib.util.spec_from_loader("build_cost", loader)
build_cost = importlib.util.module_from_spec(definition)
loader.exec_module(build_cost)


def log(*runs):
    """A .ninja_log of the runs given, each a list of (start, end, output,
    command hash) in milliseconds, written in the order the steps ended."""
    lines = ["# ninja log v5\n"]
    for run in runs:
        for start, end, output, command in sorted(run, key=lambda step: step[1]):
            lines.append(f"{start}\t{end}\t0\t{output}\t{command}\n")
    return lines


class Occupancy(unittest.TestCase):
    CASES = [
        # name, runs, (span, jobs, fewer, at the end)
        ("two jobs throughout",
         [[(0, 10000, "a.o", "1"), (0, 6000, "b.o", "2"), (6000, 10000, "c.o", "3")]],
         (10.0, 2, 0.0, 0.0)),
        ("a long last unit leaves one job at the end",
         [[(0, 4000, "a.o", "1"), (0, 4000, "b.o", "2"), (4000, 5000, "c.o", "3"),
           (4000, 12000, "d.o", "4")]],
         (12.0, 2, 7.0, 7.0)),
        ("one job in the middle is not at the end",
         [[(0, 2000, "a.o", "1"), (0, 5000, "b.o", "2"), (5000, 8000, "c.o", "3"),
           (5000, 8000, "d.o", "4")]],
         (8.0, 2, 3.0, 0.0)),
        ("a step ending as the next starts is not a third job",
         [[(0, 3000, "a.o", "1"), (3000, 6000, "b.o", "2"), (0, 6000, "c.o", "3")]],
         (6.0, 2, 0.0, 0.0)),
        ("a step of two outputs counts once",
         [[(0, 5000, "moc.cpp", "7"), (0, 5000, "moc.stamp", "7"), (0, 5000, "a.o", "1")]],
         (5.0, 2, 0.0, 0.0)),
        ("only the last build counts",
         [[(0, 30000, "a.o", "1"), (0, 30000, "b.o", "2"), (0, 30000, "c.o", "3")],
          [(0, 2000, "a.o", "4"), (2000, 3000, "prog", "5")]],
         (3.0, 1, 0.0, 0.0)),
        ("an empty log", [[]], (0.0, 0, 0.0, 0.0)),
    ]

    def test_cases(self):
        for name, runs, expected in self.CASES:
            with self.subTest(name):
                span, jobs, fewer, tail = build_cost.occupancy(build_cost.last_build(log(*runs)))
                self.assertEqual(jobs, expected[1])
                for got, want in zip((span, fewer, tail), (expected[0], expected[2], expected[3])):
                    self.assertAlmostEqual(got, want, places=3)


if __name__ == "__main__":
    unittest.main()
