#!/usr/bin/env python3
"""The start-up bench's reading of the phase lines, on a recorded output of
the application, and the phase table it builds from several runs."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup  # noqa: E402

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "samples", "app-startup-output.txt")
# The monotonic time, in seconds, just before that run was spawned.
SPAWNED = 6804.270


class ReadPhases(unittest.TestCase):
    def setUp(self):
        with open(SAMPLE, encoding="utf-8") as f:
            self.phases = startup.read_phases(f.read(), SPAWNED)

    def test_each_phase_from_the_spawn(self):
        # The sample also holds what must be passed over: another log
        # domain's line, an unknown phase, a line without a time and a later
        # navigation's phases (the first line of each phase counts).
        expected = {
            "our main": 89.762,
            "configuration and context ready": 91.153,
            "first web view created": 224.586,
            "load started": 420.993,
            "load committed": 430.781,
            "load finished": 446.397,
            "first paint": 488.121,
        }
        self.assertEqual(set(self.phases), set(expected))
        for label, ms in expected.items():
            self.assertAlmostEqual(self.phases[label], ms, places=3, msg=label)

    def test_output_without_phase_lines(self):
        self.assertEqual(startup.read_phases("[Dorv] something else\n\n", SPAWNED), {})


class PhaseRows(unittest.TestCase):
    def test_medians_steps_and_order(self):
        app_runs = [
            {"our main": 90, "first web view created": 220, startup.WEB_STARTED: 240, "load finished": 440,
             startup.REPORT_RECEIVED: 441},
            {"our main": 110, "first web view created": 240, startup.WEB_STARTED: 262, "load finished": 460,
             startup.REPORT_RECEIVED: 463},
            {"our main": 100, "first web view created": 300, startup.WEB_STARTED: 250, "load finished": 450,
             startup.REPORT_RECEIVED: 452},
        ]
        chromium_runs = [{startup.NETWORK_STARTED: 150, startup.WEB_STARTED: 240, startup.REPORT_RECEIVED: 330}]
        rows = startup.phase_rows([("app", app_runs), ("chromium", chromium_runs)])
        self.assertEqual(rows[0], ["phase (ms from the spawn)", "app", "step", "chromium", "step"])
        self.assertEqual(rows[1:], [
            ["our main", "100", "", "-", ""],
            # A row the first column lacks goes by the next column's time.
            [startup.NETWORK_STARTED, "-", "", "150", ""],
            ["first web view created", "240", "+140", "-", ""],
            # Process starts are points in time: no step, and the next step
            # is from the phase before them.
            [startup.WEB_STARTED, "250", "", "240", ""],
            ["load finished", "450", "+210", "-", ""],
            [startup.REPORT_RECEIVED, "452", "+2", "330", ""],
        ])

    def test_a_phase_reached_in_some_runs_only(self):
        rows = startup.phase_rows([("bare", [{"first paint": 500}, {}, {"first paint": 520}])])
        self.assertEqual(rows[1:], [["first paint", "510", ""]])


if __name__ == "__main__":
    unittest.main()
