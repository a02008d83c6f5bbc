#!/usr/bin/env python3
"""How scripts/build-cost reads a build's jobs from Ninja's log: the last
build's steps only, in whatever order the log holds them, a step of several
outputs once, and the seconds where fewer jobs ran than the build's most,
with those at its end."""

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
    """A .ninja_log of the runs given, each (the clock's milliseconds at its
    start, its steps): a step is (start, end, output, command hash) in
    milliseconds from the run's start, its output written as it ended, or
    (..., written) at that time by the clock (an output the step left as it
    was). A run's steps are written in the order they ended; a run whose
    start is None writes its steps as they stand, each with its time (a log
    Ninja compacted)."""
    lines = ["# ninja log v5\n"]
    for origin, steps in runs:
        ordered = steps if origin is None else sorted(steps, key=lambda step: step[1])
        for start, end, output, command, *written in ordered:
            at = written[0] if written else (origin or 0) + end
            lines.append(f"{start}\t{end}\t{at * 1000000}\t{output}\t{command}\n")
    return lines


class Occupancy(unittest.TestCase):
    CASES = [
        # name, runs, (span, jobs, fewer, at the end)
        ("two jobs throughout",
         [(0, [(0, 10000, "a.o", "1"), (0, 6000, "b.o", "2"), (6000, 10000, "c.o", "3")])],
         (10.0, 2, 0.0, 0.0)),
        ("a long last unit leaves one job at the end",
         [(0, [(0, 4000, "a.o", "1"), (0, 4000, "b.o", "2"), (4000, 5000, "c.o", "3"),
               (4000, 12000, "d.o", "4")])],
         (12.0, 2, 7.0, 7.0)),
        ("one job in the middle is not at the end",
         [(0, [(0, 2000, "a.o", "1"), (0, 5000, "b.o", "2"), (5000, 8000, "c.o", "3"),
               (5000, 8000, "d.o", "4")])],
         (8.0, 2, 3.0, 0.0)),
        ("a step ending as the next starts is not a third job",
         [(0, [(0, 3000, "a.o", "1"), (3000, 6000, "b.o", "2"), (0, 6000, "c.o", "3")])],
         (6.0, 2, 0.0, 0.0)),
        ("a step of two outputs counts once",
         [(0, [(0, 5000, "moc.cpp", "7"), (0, 5000, "moc.stamp", "7"), (0, 5000, "a.o", "1")])],
         (5.0, 2, 0.0, 0.0)),
        ("an output left as it was is no step of the build",
         [(10000000, [(0, 4000, "a.o", "1"), (0, 4000, "b.o", "2"), (4000, 5000, "c.o", "3"),
                      (0, 6000, "stamp", "4", 9000000)])],
         (5.0, 2, 1.0, 1.0)),
        ("only the last build counts",
         [(1000000, [(0, 30000, "a.o", "1"), (0, 30000, "b.o", "2"), (0, 30000, "c.o", "3")]),
          (2000000, [(0, 2000, "a.o", "4"), (2000, 3000, "prog", "5")])],
         (3.0, 1, 0.0, 0.0)),
        ("a longer build after a short one, its first step ending later",
         [(10000000, [(0, 2000, "a.o", "1")]),
          (10010000, [(0, 5000, "a.o", "2"), (0, 5000, "b.o", "3"), (5000, 6000, "prog", "4")])],
         (6.0, 2, 1.0, 1.0)),
        ("a log Ninja compacted after the build, its lines in an order of its own",
         [(None, [(100000, 130000, "x.o", "1", 5130000), (0, 3000, "a.o", "3", 9003000),
                  (0, 1000, "y.o", "2", 6001000), (3000, 4000, "prog", "5", 9004000),
                  (0, 3000, "b.o", "4", 9003000)])],
         (4.0, 2, 1.0, 1.0)),
        ("an empty log", [(0, [])], (0.0, 0, 0.0, 0.0)),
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
