"""Notifications and the badge in the real application, on a private session
bus: a page's web notification reaches the desktop's notification service
with its title and body, and the badge commands announce the count on the
launcher entry's Update signal.

The bus is a dbus-daemon of the test's own; the notification service and
the signal watcher on it are desktop_bus.py, which needs PyGObject (Debian's
python3-gi)."""
import json
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

APP = "dorv-e2e-notifications"
LAUNCHER_URI = "application://%s.desktop" % harness.IDENTIFIER
DESKTOP_BUS = os.path.join(harness.HERE, "desktop_bus.py")

# Only what the test starts lives on the bus: nothing is activated.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def python_with_gi():
    """This interpreter when it has PyGObject, else the system's."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        probe = subprocess.run([candidate, "-c", "from gi.repository import Gio"], capture_output=True)
        if probe.returncode == 0:
            return candidate
    return None


class SessionBus:
    """A dbus-daemon on a socket in `folder`."""

    def __init__(self, folder):
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % folder)
        self.process = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.close()
            raise RuntimeError("dbus-daemon gave no address")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class Desktop:
    """desktop_bus.py on the bus, its records collected as they come."""

    def __init__(self, python, bus):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
        self.process = subprocess.Popen([python, DESKTOP_BUS], env=env, stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True)
        self._records = []
        self._condition = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        try:
            self.wait_for(lambda r: r.get("ready"), what="the notification service on the bus")
        except AssertionError:
            self.close()
            raise

    def _read(self):
        for line in self.process.stdout:
            with self._condition:
                self._records.append(json.loads(line))
                self._condition.notify_all()

    def records(self, key):
        with self._condition:
            return [r[key] for r in self._records if key in r]

    def wait_for(self, predicate, timeout=20.0, what="a record"):
        deadline = time.monotonic() + timeout
        with self._condition:
            while True:
                found = next((r for r in self._records if predicate(r)), None)
                if found is not None:
                    return found
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError("timed out waiting for " + what)
                self._condition.wait(remaining)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)
        self._reader.join(timeout=5)
        self.process.stdout.close()


class Notifications(harness.AppTestCase):

    def setUp(self):
        super().setUp()
        python = python_with_gi()
        if python is None:
            self.fail("PyGObject (python3-gi) is not installed")
        self.bus = SessionBus(self.home)
        self.addCleanup(self.bus.close)
        self.desktop = Desktop(python, self.bus)
        self.addCleanup(self.desktop.close)

    def start_on_bus(self, plan=None):
        if plan:
            # The main window reopens at its last address: that chooses the plan.
            self.write_last_url(self.server.url("/notifications.html?plan=" + plan))
        # The harness clears the session bus address; a launcher script sets ours.
        launcher = os.path.join(self.home, "on-bus")
        with open(launcher, "w") as f:
            f.write("#!/bin/sh\nDBUS_SESSION_BUS_ADDRESS='%s' exec '%s'\n" % (self.bus.address, self.binary(APP)))
        os.chmod(launcher, 0o755)
        app = harness.AppProcess(launcher, self.home, self.display)
        self.addCleanup(self._stop, app)
        return app

    def updates(self):
        return self.desktop.records("update")

    def test_a_web_notification_reaches_the_notification_service(self):
        self.start_on_bus()
        page = self.server.next_report(lambda r: r.get("kind") == "notify", timeout=60.0)
        self.assertTrue(page["bridge"], "the page has no bridge")
        self.assertEqual(page["permission"], "granted")
        self.assertTrue(page["shown"], "the notification was not shown: %s" % page["probe"])

        notify = self.desktop.wait_for(lambda r: "notify" in r, what="a Notify call")["notify"]
        self.assertEqual((notify["summary"], notify["body"]), ("t", "b"))
        self.assertEqual(len(self.desktop.records("notify")), 1)

        # The notification raised the page's automatic badge to one.
        update = self.desktop.wait_for(lambda r: "update" in r, what="an Update signal")["update"]
        self.assertEqual(update["uri"], LAUNCHER_URI)
        self.assertEqual(update["properties"].get("count"), 1)
        self.assertIs(update["properties"].get("count-visible"), True)

    def test_badge_commands_update_the_launcher_entry(self):
        self.start_on_bus("badge")
        page = self.server.next_report(lambda r: r.get("kind") == "badge", timeout=60.0)
        self.assertTrue(page["bridge"], "the page has no bridge")
        # The commands answer null; navigator's badging functions resolve
        # with nothing, whatever the command answered.
        self.assertEqual(page["calls"], [
            ["increment", {"result": None}],
            ["increment", {"result": None}],
            ["set 5", {"result": None}],
            ["increment", {"result": None}],
            ["setAppBadge 3", {"result": "undefined"}],
            ["clearAppBadge", {"result": "undefined"}],
        ])

        harness.wait_until(lambda: len(self.updates()) >= 6, what="six Update signals")
        updates = self.updates()
        self.assertEqual({u["uri"] for u in updates}, {LAUNCHER_URI})
        shown = [(u["properties"].get("count"), u["properties"].get("count-visible")) for u in updates[:5]]
        self.assertEqual(shown, [(1, True), (2, True), (5, True), (6, True), (3, True)])
        # Clearing hides the count.
        self.assertIs(updates[5]["properties"].get("count-visible"), False)
        self.assertEqual(len(updates), 6)


if __name__ == "__main__":
    unittest.main(verbosity=2)
