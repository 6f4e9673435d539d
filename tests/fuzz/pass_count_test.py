#!/usr/bin/env python3
"""What a pass says it did: a long pass prints its count as it goes, and a pass stopped by a
signal still prints how many cases ran, so hours of cases are not lost with the process.
A stand-in for zrk keeps the cases instant (or endless): these tests are about the driver."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def stand_in(folder, body):
    path = os.path.join(folder, "zrk")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


def start_pass(folder, zrk, cases):
    # The driver's work folder goes under folder, so a test can see that it is cleaned up.
    env = dict(os.environ, TMPDIR=folder)
    return subprocess.Popen([sys.executable, os.path.join(HERE, "fuzz.py"), "--zrk", zrk, "--kinds", "core",
                             "--seed", "5", "--cases", str(cases), "--timeout", "60",
                             "--out", os.path.join(folder, "kept")],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def counts_of(output):
    return re.findall(r"^(so far|cases): core (\d+); failures: (\d+)", output, re.M)


class PassCount(unittest.TestCase):
    def test_a_long_pass_prints_its_count_as_it_goes(self):
        with tempfile.TemporaryDirectory() as folder:
            driver = start_pass(folder, stand_in(folder, "exit 0"), 250)
            output, _ = driver.communicate(timeout=120)
            self.assertEqual(driver.returncode, 0, output)
            self.assertEqual(counts_of(output), [("so far", "100", "0"), ("so far", "200", "0"),
                                                 ("cases", "250", "0")], output)

    def test_a_pass_stopped_by_a_signal_prints_what_it_did(self):
        for number in (signal.SIGTERM, signal.SIGHUP):
            with tempfile.TemporaryDirectory() as folder:
                # The first case ends at once, the second runs until the pass is stopped.
                started = os.path.join(folder, "started")
                zrk = stand_in(folder, '[ -e "%s" ] && exec sleep 600; touch "%s"' % (started, started))
                driver = start_pass(folder, zrk, 10)
                deadline = time.monotonic() + 60
                while not os.path.exists(started) and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(1)
                driver.send_signal(number)
                output, _ = driver.communicate(timeout=30)
                self.assertEqual(driver.returncode, 128 + number, output)
                self.assertEqual(counts_of(output), [("cases", "1", "0")], output)
                self.assertEqual([name for name in os.listdir(folder) if name.startswith("zrk-fuzz-")], [],
                                 "the work folder is left behind")


if __name__ == "__main__":
    unittest.main()
