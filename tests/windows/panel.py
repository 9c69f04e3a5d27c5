#!/usr/bin/env python3
"""kdt212-panel.exe under Wine, on a real X server (Xvfb), against the Linux
simulated unit on loopback, driven from outside as a user would (see
wineconsole.py), each case with a display, a unit and a folder of its own.

Usage: panel.py LINUX_BUILD_DIR WINDOWS_BUILD_DIR [PART-OF-A-CASE'S-NAME]
(Wine's environment set)
Prints "panel: N passed, M failed" last; exits non-zero when one failed.
"""

import os
import re
import subprocess
import sys
import time
import traceback

from wineconsole import (CLIENT, GREEN, ORANGE, WINDOW, Failure, OrdinaryUser, Panel, check,
                         connected, disconnected, scene, screen_dpi, settings_text, wait_for)

LINUX_BUILD, WINDOWS_BUILD = sys.argv[1], sys.argv[2]
ONLY = sys.argv[3] if len(sys.argv) > 3 else ""
SIM = os.path.join(LINUX_BUILD, "sim", "kdt212-sim")
EXE = os.path.join(WINDOWS_BUILD, "winapp", "kdt212-panel.exe")

# The DLLs that come with Windows itself.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "ws2_32.dll",
               "shell32.dll", "msvcrt.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll"}


CASES = []


def case(name):
    """Registers a case: body(work, display, unit) with a fresh display, unit
    and scratch folder of its own, all ended after it."""
    def register(body):
        CASES.append((name, body))
        return body
    return register


def report_failure(name, error):
    print("FAILED: %s: %s" % (name, error))
    if not isinstance(error, Failure):
        traceback.print_exc()


def run_case(name, body):
    try:
        with scene(SIM, "kdt212-panel-") as (work, display, unit):
            try:
                body(work, display, unit)
            except Exception as error:  # noqa: BLE001 - reported, then the next case
                report_failure(name, error)
                print(unit.text()[-3000:])
                return False
    except Exception as error:  # noqa: BLE001 - the display or the unit would not start
        report_failure(name, error)
        return False
    print("ok:", name)
    return True


def start(work, display, unit, dpi=96, extra=""):
    return Panel(work, display, EXE, settings_text(unit.address, extra), dpi)


@case("connects by itself, and a click switches a relay, shown in its colour")
def click_switches(work, display, unit):
    panel = start(work, display, unit)
    connected(panel)
    check(panel.face(2, 2) == WINDOW, "INPUT 2 of RELAY B in the window's colour")
    panel.click(panel.button(2, 2))
    unit.wait_for_log(r"set input 2 on relay 2", "the click's command")
    wait_for(lambda: panel.face(2, 2) == ORANGE and panel.face(2, 1) == WINDOW,
             "RELAY B shown on INPUT 2")
    check(panel.face(3, 1) == GREEN and panel.face(1, 1) == GREEN, "the others unchanged")


@case("a change at the unit, a lock and the unit's loss are shown")
def change_at_unit(work, display, unit):
    panel = start(work, display, unit)
    connected(panel)
    unit.panel("input A 2")
    wait_for(lambda: panel.face(3, 2) == ORANGE and panel.face(3, 1) == WINDOW,
             "RELAY A shown on INPUT 2")
    # A locked relay's buttons are disabled: a click sends nothing.
    unit.panel("lock C on")
    time.sleep(1)
    before = unit.text()
    panel.click(panel.button(1, 2))
    time.sleep(1.5)
    check("set input" not in unit.text()[len(before):], "a locked relay's button sent a command")
    # The unit goes away: names blank, faces back to the window's colour.
    unit.panel("fault close")
    disconnected(panel)
    check(panel.pixel(panel.name(3)) == WINDOW, "RELAY A's name blank")


@case("a rename in Cyrillic reaches the unit; Escape sends none")
def rename_cyrillic(work, display, unit):
    panel = start(work, display, unit)
    connected(panel)
    panel.click(panel.name(1), repeat=2)
    time.sleep(1)
    panel.keys(*(["BackSpace"] * 12))
    panel.type("Студия 2")
    panel.keys("Return")
    unit.wait_for_log(r'set name of relay 1 to "Студия 2"', "the name sent")
    # Escape leaves the name as it was.
    panel.click(panel.name(2), repeat=2)
    time.sleep(1)
    before = len(unit.text())
    panel.type("x")
    panel.keys("Escape")
    time.sleep(1.5)
    check("set name" not in unit.text()[before:], "Escape sent a name")


@case("sync: a click switches every relay in sync, and the choice is kept")
def sync_switches(work, display, unit):
    extra = "[RELAY A]\r\nSYNC=1\r\n[RELAY C]\r\nSYNC=1\r\n[NOTES]\r\nKEPT=yes\r\n"
    panel = start(work, display, unit, extra=extra)
    connected(panel)
    before = len(unit.text())
    panel.click(panel.button(3, 2))
    # RELAY A (relay 3) first, then every relay in sync in the unit's order.
    unit.wait_for_log(r"set input 2 on relay 3.*\n.*set input 2 on relay 1.*\n"
                      r".*set input 2 on relay 3", "RELAY A, then RELAY C and RELAY A",
                      after=before)
    check("on relay 2" not in unit.text()[before:], "RELAY B, not in sync, was switched")
    # Sync off for RELAY A through the menu: Alt+S, the first item.
    panel.keys("alt+s", "Return")
    time.sleep(1)
    panel.close()
    unit.wait_for_log("goodbye", "the goodbye at the close")
    saved = panel.settings()
    check("[RELAY A]\r\nSYNC=0\r\n" in saved and "[RELAY C]\r\nSYNC=1\r\n" in saved,
          "the sync choices saved: " + repr(saved))
    check("[NOTES]\r\nKEPT=yes\r\n" in saved, "an unknown section kept")
    check("[WINDOW]\r\nLEFT=%d\r\nTOP=%d\r\n" % CLIENT in saved, "the position kept")


@case("the address dialog: Alt+N, its tab order, letters refused, an octet clamped")
def address_dialog(work, display, unit):
    panel = start(work, display, unit)
    connected(panel)
    # Escape: nothing written.
    panel.keys("alt+n", "Return")
    time.sleep(1.5)
    panel.keys("Escape")
    time.sleep(1)
    check("ADDR=%s\r\n" % unit.address in panel.settings(), "Escape changed the file")
    # The focus starts on Cancel; Tab selects each edit's text in turn.
    panel.keys("alt+n", "Return")
    time.sleep(1.5)
    panel.keys("Tab")
    panel.type("10")
    panel.keys("Tab")
    panel.type("x300")
    panel.keys("Tab")
    panel.type("0")
    panel.keys("Tab")
    panel.type("7")
    panel.keys("Tab", "Return")  # on Ok
    wait_for(lambda: "ADDR=10.255.0.7\r\n" in panel.settings(), "the address saved at OK")


def ends_saving(work, display, unit, end):
    """Started with its settings file removed, then ended by `end`: the
    goodbye, the program gone, the file written whole beside the .exe."""
    panel = start(work, display, unit)
    connected(panel)
    os.remove(panel.ini)
    end(panel)
    unit.wait_for_log("goodbye", "the goodbye")
    wait_for(lambda: not panel.running(), "the program's end")
    saved = panel.settings()
    expected = "[WINDOW]\r\nLEFT=%d\r\nTOP=%d\r\n\r\n[NETWORK]\r\nADDR=%s\r\nAUTO=1\r\n" % (
        *CLIENT, unit.address)
    check(saved.startswith(expected), "the file beside the .exe: " + repr(saved))


@case("closed, it says goodbye and keeps its settings beside itself")
def close_saves(work, display, unit):
    ends_saving(work, display, unit, Panel.close)


@case("in a folder its user may not write to, it keeps its settings in %APPDATA%")
def settings_in_appdata(work, display, unit):
    user = OrdinaryUser(work)
    try:
        folder = os.path.join(user.appdata, "kdt212-panel")
        appdata = os.path.join(folder, "kdt212-panel.ini")
        os.makedirs(folder)
        with open(appdata, "wb") as file:
            file.write(settings_text(unit.address).encode())
        user.give(folder)
        user.give(appdata)
        panel = Panel(work, display, EXE, None, user=user)
        connected(panel)  # the unit's address came from there
        panel.close()
        check(not os.path.exists(panel.ini), "a file beside the .exe")
        with open(appdata, "rb") as file:
            saved = file.read().decode()
        check("[RELAY A]\r\nSYNC=0\r\n" in saved, "the file in %APPDATA% saved: " + repr(saved))
    finally:
        user.end()


@case("ended by Windows (a logoff), it says goodbye and saves as when closed")
def session_end(work, display, unit):
    ends_saving(work, display, unit, Panel.end_session)


@case("a silent unit: the window still repaints, and a close ends the program within 10 s")
def silent_unit(work, display, unit):
    panel = start(work, display, unit)
    connected(panel)
    unit.panel("fault silent")
    # Replies stop: the session gives up on its own thread, and the window,
    # whose thread makes no socket call, repaints as disconnected.
    wait_for(lambda: all(panel.face(r, 1) == WINDOW for r in (1, 2, 3)),
             "the disconnected window while the unit is silent")
    started = time.monotonic()
    panel.keys("alt+F4")
    wait_for(lambda: not panel.running(), "the program's end", timeout=10)
    check(time.monotonic() - started <= 10, "the close took longer than 10 s")


@case("at 150 %, the window is 1.5 times as large, its faces filled")
def scaled_150(work, display, unit):
    with screen_dpi(144):
        panel = start(work, display, unit, dpi=144)
        connected(panel)
        # The client area's right edge: RELAY C's frame at 456 design pixels.
        check(panel.pixel(panel.at(454, 40)) == WINDOW, "inside the client area's right edge")
        right = panel.at(457, 40)
        check(panel.pixel((right[0] + 1, right[1])) != WINDOW, "past the client area")
        # RELAY B's frame, a design pixel wide, drawn at this density too.
        check(panel.pixel(panel.at(152, 40)) != WINDOW, "RELAY B's frame line")
        panel.close()


@case("one file, no DLL beyond Windows' own; --version")
def only_windows_dlls(work, display, unit):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", EXE], capture_output=True,
                          text=True, check=True).stdout
    dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    check(dlls and dlls <= SYSTEM_DLLS, "DLLs beyond Windows' own: %s" % (dlls - SYSTEM_DLLS))
    version = subprocess.run(["wine", EXE, "--version"], capture_output=True, text=True)
    check(version.stdout.strip() == "kdt212-panel 1.1" and version.returncode == 0,
          "--version: " + repr(version.stdout))


def main():
    passed = failed = 0
    for name, body in CASES:
        if ONLY not in name:
            continue
        if run_case(name, body):
            passed += 1
        else:
            failed += 1
    print("panel: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


sys.exit(main())
