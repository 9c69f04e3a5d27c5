#!/usr/bin/env python3
"""kdt212-panel.exe under Wine against the Linux simulated unit, on an Xvfb of
its own: the size of the .exe; a change at the unit until its colour is on
screen; with a quiet unit at Interval 1, the exchanges a second and the
program's share of a core; its memory after one minute and after ten. One
line per figure with its goal, as the other benchmarks print them; exits 0
only when every goal is met.

Usage: WinPanelBench.py LINUX_BUILD_DIR WINDOWS_BUILD_DIR (Wine's environment set)
"""

import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "windows"))
from wineconsole import (ORANGE, WINDOW, Panel, connected, scene,  # noqa: E402
                         settings_text)

CHANGES = 200
QUIET_SECONDS = 30
MEMORY_MINUTES = (1, 10)


def report(figure, value, goal, met):
    print("%-58s %-30s goal %-12s %s" % (figure, value, goal, "met" if met else "missed"),
          flush=True)
    return met


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(share * (len(ordered) - 1)))]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))


def requests_received(address):
    """The data segments the unit received from the console: one per request,
    since the console waits for each reply before it sends the next."""
    out = subprocess.run(["ss", "-tinH", "state", "established", "src", address + ":10001"],
                         capture_output=True, text=True).stdout
    return sum(int(n) for n in re.findall(r"data_segs_in:(\d+)", out))


def quiet_figures(unit, pid):
    """The goal is the program's; Wine's server, which carries its window
    messages, is shown beside it."""
    server = int(subprocess.run(["pgrep", "wineserver"], capture_output=True,
                                text=True).stdout.split()[0])
    requests, started = requests_received(unit.address), time.monotonic()
    cpu, server_cpu = cpu_seconds(pid), cpu_seconds(server)
    time.sleep(QUIET_SECONDS)
    elapsed = time.monotonic() - started
    rate = (requests_received(unit.address) - requests) / elapsed
    share = (cpu_seconds(pid) - cpu) / elapsed
    server_share = (cpu_seconds(server) - server_cpu) / elapsed
    met = report("Wine: exchanges/s, quiet unit, Interval 1", "%.0f" % rate, ">= 150", rate >= 150)
    return report("Wine: CPU, quiet unit, Interval 1 (% of a core)",
                  "%.1f (wineserver %.1f)" % (share * 100, server_share * 100), "<= 25",
                  share <= 0.25) and met


def change_figures(panel, unit):
    """RELAY A switched at the unit's front panel, back and forth, each time
    timed until its INPUT 2 button shows the new colour."""
    latencies = []
    point = panel.face_point(3, 2)
    for n in range(CHANGES):
        to_input2 = n % 2 == 0
        expected = ORANGE if to_input2 else WINDOW
        started = time.monotonic()
        unit.panel("input A %d" % (2 if to_input2 else 1))
        while panel.pixel(point) != expected:
            if time.monotonic() - started > 10:
                raise RuntimeError("RELAY A's colour did not change within 10 s")
        latencies.append((time.monotonic() - started) * 1000)
        time.sleep(0.05)
    p50, p99 = percentile(latencies, 0.5), percentile(latencies, 0.99)
    return report("Wine: change at the unit -> colour on screen, p99 (ms)",
                  "%.1f (p50 %.1f)" % (p99, p50), "<= 50", p99 <= 50)


def memory_figures(pid, started):
    resident = []
    for minutes in MEMORY_MINUTES:
        time.sleep(max(0, started + minutes * 60 - time.monotonic()))
        resident.append(resident_kib(pid))
    ratio = resident[1] / resident[0]
    return report("Wine: memory after %d min / after %d min, Interval 1" % MEMORY_MINUTES[::-1],
                  "%.3f (%d / %d KiB)" % (ratio, resident[1], resident[0]), "<= 1.1",
                  ratio <= 1.1)


def main():
    linux_build, windows_build = sys.argv[1], sys.argv[2]
    exe = os.path.join(windows_build, "winapp", "kdt212-panel.exe")
    mib = os.path.getsize(exe) / (1 << 20)
    met = report("kdt212-panel.exe size (MiB)", "%.2f" % mib, "<= 4", mib <= 4)
    with scene(os.path.join(linux_build, "sim", "kdt212-sim"), "kdt212-panel-bench-") as (
            work, display, unit):
        panel = Panel(work, display, exe, settings_text(unit.address))
        connected(panel)
        started = time.monotonic()
        pid = panel.pid()
        met = quiet_figures(unit, pid) and met
        met = change_figures(panel, unit) and met
        met = memory_figures(pid, started) and met
        panel.close()
    return 0 if met else 1


sys.exit(main())
