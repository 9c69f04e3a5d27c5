#!/usr/bin/env python3
"""Pictures of kdt212-panel.exe under Wine, connected to the Linux simulated
unit and then disconnected from it, at 100 % and at 150 %, for review.

Usage: screenshots.py LINUX_BUILD_DIR WINDOWS_BUILD_DIR OUTPUT_DIR (Wine's
environment set)
"""

import os
import sys

from wineconsole import Panel, connected, disconnected, scene, screen_dpi, settings_text


def pictures(linux_build, windows_build, output, dpi):
    scale = dpi * 100 // 96
    with scene(os.path.join(linux_build, "sim", "kdt212-sim"), "kdt212-panel-shots-") as (
            work, display, unit):
        panel = Panel(work, display, os.path.join(windows_build, "winapp", "kdt212-panel.exe"),
                      settings_text(unit.address), dpi)
        connected(panel)
        panel.screenshot(os.path.join(output, "windows-connected-%d.png" % scale))
        unit.end()
        disconnected(panel)
        panel.screenshot(os.path.join(output, "windows-disconnected-%d.png" % scale))
        panel.close()


def main():
    linux_build, windows_build, output = sys.argv[1:4]
    os.makedirs(output, exist_ok=True)
    pictures(linux_build, windows_build, output, 96)
    with screen_dpi(144):
        pictures(linux_build, windows_build, output, 144)


main()
