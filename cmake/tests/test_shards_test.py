#!/usr/bin/env python3
"""cmake/varn_test_shards.cmake over a listing written in place: which CTest
tests it registers for a program of shards and for one of a process per
case whose named suites share processes, and that every case it listed
runs in one of them."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SHARDS = os.path.join(HERE, "..", "varn_test_shards.cmake")
CMAKE = sys.argv.pop(1) if len(sys.argv) > 1 else "cmake"

# GoogleTest's --gtest_list_tests: instantiated suites carry a prefix, a
# disabled case is listed and never run, and "Fit2" only begins like "Fit".
LISTING = """\
Plain.
  One
Looks/Fit.
  A/0  # GetParam() = 1
  A/1  # GetParam() = 2
  DISABLED_B/0
Fit2.
  C
Sizes/Fit.
  D/0
"""

# add_test and set_tests_properties written down instead of registered.
DRIVER = """\
function(add_test name)
  file(APPEND "${OUT}" "TEST ${name} ${ARGN}\\n")
endfunction()
function(set_tests_properties name)
  file(APPEND "${OUT}" "PROPS ${name} ${ARGN}\\n")
endfunction()
include("${SHARDS}")
"""


def register(mode, shared, per_shard=2, costs=(), waits=False, properties=None):
    """The tests registered: {name: (command words, environment)}; each
    test's other properties go into `properties` ({name: {property: value}})."""
    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, "program")
        with open(program, "w") as out:
            out.write("#!/bin/sh\ncat <<'L'\n" + LISTING + "L\n")
        os.chmod(program, 0o755)
        driver = os.path.join(folder, "driver.cmake")
        with open(driver, "w") as out:
            out.write(DRIVER)
        written = os.path.join(folder, "out.txt")
        settings = {
            "OUT": written, "SHARDS": SHARDS, "VARN_TEST_EXE": program, "VARN_TEST_INCLUDE": driver,
            "VARN_TEST_NAME": "program_tests", "VARN_TEST_LAUNCHER": "", "VARN_TEST_DIR": folder,
            "VARN_TEST_LIST": os.path.join(folder, "list.cmake"), "VARN_TEST_ENV": "A=1",
            "VARN_TEST_MODE": mode, "VARN_TEST_CASES_PER_SHARD": str(per_shard), "VARN_TEST_MAX_SHARDS": "8",
            "VARN_TEST_COST": "", "VARN_TEST_TIMEOUT": "900", "VARN_TEST_SHARED_SUITES": ";".join(shared),
            "VARN_TEST_COSTS": ";".join(costs), "VARN_TEST_WAITS": "TRUE" if waits else "FALSE",
        }
        subprocess.run([CMAKE] + ["-D%s=%s" % item for item in settings.items()] + ["-P", driver], check=True)
        tests = {}
        with open(written) as lines:
            for line in lines:
                kind, name, rest = line.rstrip("\n").split(" ", 2)
                words = rest.split(";")
                if kind == "TEST":
                    tests[name] = ([w.replace(folder, "<dir>") for w in words], [])
                else:
                    end = words.index("ENVIRONMENT")
                    tests[name][1].extend(words[end + 1:])
                    if properties is not None:
                        pairs = words[words.index("PROPERTIES") + 1:end]
                        properties[name] = dict(zip(pairs[::2], pairs[1::2]))
        return tests


class TestShards(unittest.TestCase):
    def test_registrations(self):
        filter_of_fit = "--gtest_filter=Looks/Fit.*:Sizes/Fit.*"
        cases = [
            ("shards", [], 2, {
                "program_tests[1/3]": (["<dir>/program"], ["A=1", "GTEST_TOTAL_SHARDS=3", "GTEST_SHARD_INDEX=0"]),
                "program_tests[2/3]": (["<dir>/program"], ["A=1", "GTEST_TOTAL_SHARDS=3", "GTEST_SHARD_INDEX=1"]),
                "program_tests[3/3]": (["<dir>/program"], ["A=1", "GTEST_TOTAL_SHARDS=3", "GTEST_SHARD_INDEX=2"]),
            }),
            ("cases", [], 2, {
                name: (["<dir>/program", "--gtest_filter=" + name], ["A=1"])
                for name in ["Plain.One", "Looks/Fit.A/0", "Looks/Fit.A/1", "Fit2.C", "Sizes/Fit.D/0"]
            }),
            # The shared suite's three cases under both prefixes, two a shard;
            # Fit2 keeps a process a case.
            ("cases", ["Fit"], 2, {
                "Plain.One": (["<dir>/program", "--gtest_filter=Plain.One"], ["A=1"]),
                "Fit2.C": (["<dir>/program", "--gtest_filter=Fit2.C"], ["A=1"]),
                "Fit[1/2]": (["<dir>/program", filter_of_fit], ["A=1", "GTEST_TOTAL_SHARDS=2", "GTEST_SHARD_INDEX=0"]),
                "Fit[2/2]": (["<dir>/program", filter_of_fit], ["A=1", "GTEST_TOTAL_SHARDS=2", "GTEST_SHARD_INDEX=1"]),
            }),
            ("cases", ["Fit", "Fit2"], 16, {
                "Plain.One": (["<dir>/program", "--gtest_filter=Plain.One"], ["A=1"]),
                "Fit[1/1]": (["<dir>/program", filter_of_fit], ["A=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"]),
                "Fit2[1/1]": (["<dir>/program", "--gtest_filter=Fit2.*"],
                              ["A=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"]),
            }),
        ]
        for mode, shared, per_shard, expected in cases:
            with self.subTest(mode=mode, shared=shared):
                self.assertEqual(register(mode, shared, per_shard), expected)

    def test_costs_of_suites_and_cases_and_the_cpu_slot(self):
        # A suite's cost covers its cases under every prefix and its shards;
        # a case's, that case alone; the rest keep the program's (none here).
        costs = ["Fit", "70", "Fit2.C", "40"]
        for waits, group in [(False, "cpu:1"), (True, None)]:
            with self.subTest(waits=waits):
                cases = {}
                register("cases", [], costs=costs, waits=waits, properties=cases)
                self.assertEqual({name: props.get("COST") for name, props in cases.items()},
                                 {"Plain.One": None, "Looks/Fit.A/0": "70", "Looks/Fit.A/1": "70",
                                  "Fit2.C": "40", "Sizes/Fit.D/0": "70"})
                shards = {}
                register("cases", ["Fit"], costs=costs, waits=waits, properties=shards)
                self.assertEqual(shards["Fit[1/2]"].get("COST"), "70")
                self.assertEqual({props.get("RESOURCE_GROUPS") for props in [*cases.values(), *shards.values()]},
                                 {group})

    def test_a_shared_suite_the_program_does_not_list_fails(self):
        tests = register("cases", ["Fit", "Gone"])
        command, _ = tests["program_tests_NO_SUITE_Gone"]
        self.assertNotEqual(subprocess.run(command).returncode, 0)
        self.assertIn("Fit[1/2]", tests)


if __name__ == "__main__":
    unittest.main()
