"""What drives kdt212-panel.exe under Wine from outside: an Xvfb of its own,
the Linux simulated unit on loopback, and the program in a Wine virtual
desktop, clicked and typed at with xdotool and read back by its pixels (with
ImageMagick's import), by what the unit received and by the settings file it
leaves beside itself. Shared by the console's test and its screenshots.

The virtual desktop draws the window's frame and caption itself, so that no
window manager is assumed; the client area is where the settings file puts
it, so every place on it is known.
"""

import contextlib
import ctypes
import os
import pwd
import random
import re
import shutil
import socket
import subprocess
import tempfile
import time

WAIT_S = 30  # a bound for what Wine and a busy machine take, not an expectation
DESKTOP = (800, 600)
CLIENT = (40, 60)  # where the settings put the client area, in the desktop

# The design, in pixels at 96 dots per inch, relative to the client area.
PANEL_LEFT = {3: 0, 2: 152, 1: 304}  # RELAY A, B, C
INPUT_BOUNDS = {1: (8, 26, 65, 20), 2: (80, 26, 65, 20)}
NAME_BOUNDS = (8, 53, 136, 20)
GREEN = (136, 255, 136)
ORANGE = (255, 204, 85)


def prefix_colour(name):
    """A system colour as the Wine prefix's theme sets it."""
    listed = subprocess.run(["wine", "reg", "query", r"HKCU\Control Panel\Colors", "/v", name],
                            capture_output=True, text=True, check=True).stdout
    return tuple(int(n) for n in re.search(name + r"\s+REG_SZ\s+(\d+) (\d+) (\d+)",
                                           listed).groups())


# The window's own colour, which the buttons of a relay not on that input
# and a disconnected window show.
WINDOW = prefix_colour("ButtonFace")


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_for(predicate, what, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise Failure("timed out: " + what)


class Display:
    """An Xvfb of its own, on a display number it chose itself, and a client
    connection that reads its pixels (through libX11, a read in well under a
    millisecond, so that a benchmark can time what appears)."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            self.name = ":" + pipe.readline().strip()
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.connection = self.x11.XOpenDisplay(self.name.encode())
        if not self.connection:
            raise Failure("cannot open display " + self.name)
        self.root = self.x11.XDefaultRootWindow(self.connection)

    def pixel(self, point):
        """The colour at a point of the screen, as (red, green, blue)."""
        z_pixmap, all_planes = 2, 0xFFFFFFFF
        image = self.x11.XGetImage(self.connection, self.root, point[0], point[1], 1, 1,
                                   all_planes, z_pixmap)
        if not image:
            return None
        # XImage begins with four ints, then its data: one pixel of 32 bits,
        # blue, green, red, as Xvfb's 24-bit screen keeps it on this machine.
        data = ctypes.c_void_p.from_address(image + 16).value
        blue, green, red = ctypes.string_at(data, 3)
        self.x11.XFree(data)
        self.x11.XFree(image)
        return red, green, blue

    def end(self):
        self.x11.XCloseDisplay(self.connection)
        self.process.terminate()
        self.process.wait()


def free_loopback_address():
    """A loopback address whose port 10001, the console's, is free: the
    console always connects there."""
    for _ in range(100):
        address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255),
                                    random.randint(1, 254))
        with socket.socket() as probe:
            try:
                probe.bind((address, 10001))
                return address
            except OSError:
                continue
    raise Failure("no loopback address with port 10001 free")


class Unit:
    """The Linux simulated unit at port 10001 of a loopback address of its
    own, its front panel on standard input, what it received in its log."""

    def __init__(self, work, sim):
        self.address = free_loopback_address()
        self.log_path = os.path.join(work, "unit.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([sim, "--address", self.address, "--port", "10001"],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=self.log, text=True)
        wait_for(lambda: "listening on" in self.text(), "the unit")

    def text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def panel(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def wait_for_log(self, pattern, what, after=0):
        wait_for(lambda: re.search(pattern, self.text()[after:]), what)

    def end(self):
        if self.process.poll() is None:
            self.panel("quit")
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Panel:
    """kdt212-panel.exe copied into a folder of its own (a portable folder,
    where it keeps its settings beside itself), shown in a Wine virtual
    desktop on the display."""

    def __init__(self, work, display, exe, settings, dpi=96, user=None):
        """settings: the file beside the .exe, or None for none; user: an
        OrdinaryUser to run it as, or None for this process's user."""
        self.folder = os.path.join(work, "portable")
        os.makedirs(self.folder, exist_ok=True)
        shutil.copy(exe, self.folder)
        self.ini = os.path.join(self.folder, "kdt212-panel.ini")
        if settings is not None:
            with open(self.ini, "wb") as file:
                file.write(settings.encode())
        self.display = display
        self.dpi = dpi
        self.user = user
        self.env = dict(os.environ, DISPLAY=display.name)
        if user is not None:
            self.env.update(user.environment)
        self.exe = windows_path(os.path.join(self.folder, "kdt212-panel.exe"))
        self.process = self.on_desktop(self.exe, cwd=work)
        wait_for(lambda: self.pixel(self.at(2, 2)) == WINDOW, "the window")

    def on_desktop(self, *command, cwd=None):
        """A Windows program started on the program's virtual desktop."""
        command = ["wine", "explorer", "/desktop=kdt%d,%dx%d" % (os.getpid(), *DESKTOP), *command]
        if self.user is not None:
            command = self.user.command(command)
        return subprocess.Popen(command, cwd=cwd, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def end_session(self):
        """Windows' logoff, as its desktop's programs meet it:
        WM_QUERYENDSESSION, then WM_ENDSESSION."""
        self.on_desktop("wineboot.exe", "--end-session").wait(WAIT_S)

    def scaled(self, pixels):
        return (pixels * self.dpi + 48) // 96

    def at(self, x, y):
        """A design point of the client area, on the screen."""
        return CLIENT[0] + self.scaled(x), CLIENT[1] + self.scaled(y)

    def button(self, relay, input_, dx=None, dy=None):
        left, top, width, height = INPUT_BOUNDS[input_]
        x = PANEL_LEFT[relay] + left + (width // 2 if dx is None else dx)
        y = top + (height // 2 if dy is None else dy)
        return self.at(x, y)

    def name(self, relay):
        left, top, width, height = NAME_BOUNDS
        return self.at(PANEL_LEFT[relay] + left + width // 2, top + height // 2)

    def pixel(self, point):
        return self.display.pixel(point)

    def screenshot(self, path):
        """The window with its caption and menu bar, as a PNG file."""
        margin, above = self.scaled(8), self.scaled(50)
        left, top = CLIENT[0] - margin, CLIENT[1] - above
        width, height = self.scaled(457) + 2 * margin, self.scaled(81) + above + margin
        subprocess.run(["import", "-display", self.display.name, "-window", "root", "-crop",
                        "%dx%d+%d+%d" % (width, height, left, top), "+repage", path], check=True)

    def face_point(self, relay, input_):
        """Where a button's face colour shows: 2 design pixels in from its
        corner, inside its frame and outside the focus rectangle."""
        return self.button(relay, input_, dx=self.scaled(2), dy=self.scaled(2))

    def face(self, relay, input_):
        return self.pixel(self.face_point(relay, input_))

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True)

    def click(self, point, repeat=1):
        self.xdotool("mousemove", str(point[0]), str(point[1]), "click", "--repeat", str(repeat),
                     "--delay", "80", "1")

    def keys(self, *keys):
        self.xdotool("key", "--delay", "120", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "120", text)

    def settings(self):
        with open(self.ini, "rb") as file:
            return file.read().decode()

    def pid(self):
        """The process of the program itself, not of the desktop that started
        it; None once it has ended."""
        listed = subprocess.run(["pgrep", "-a", "-f", r"kdt212-panel\.exe"], capture_output=True,
                                text=True).stdout
        for line in listed.splitlines():
            pid, command = line.split(" ", 1)
            if command == self.exe:
                return int(pid)
        return None

    def running(self):
        return self.pid() is not None

    def close(self):
        self.keys("alt+F4")
        wait_for(lambda: not self.running(), "the program's end", timeout=10 + WAIT_S)
        self.process.wait(WAIT_S)


def windows_path(path):
    """A Linux path as Wine's drive Z: shows it; the working directory is
    left elsewhere, so that the program must find its folder by itself."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class OrdinaryUser:
    """nobody, who may not write where root put the program: with a home and
    a Wine prefix of its own under the scratch folder (Wine takes no prefix
    that another user owns), made at once and ended by end()."""

    UID = 65534

    def __init__(self, work):
        os.chmod(work, 0o755)
        self.home = os.path.join(work, "home")
        prefix = os.path.join(work, "prefix")
        for folder in (self.home, prefix):
            os.makedirs(folder)
            os.chown(folder, self.UID, self.UID)
        self.environment = {"HOME": self.home, "WINEPREFIX": prefix}
        env = dict(os.environ, **self.environment)
        env.pop("DISPLAY", None)
        subprocess.run(self.command(["wine", "wineboot", "--init"]), env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        # Made without a display, its server is left to end before a program
        # with one starts.
        subprocess.run(self.command(["wineserver", "-w"]), env=env, timeout=300)
        self.appdata = os.path.join(prefix, "drive_c", "users", pwd.getpwuid(self.UID).pw_name,
                                    "AppData", "Roaming")
        wait_for(lambda: os.path.isdir(self.appdata), "the user's %APPDATA%")

    def command(self, command):
        return ["setpriv", "--reuid=%d" % self.UID, "--regid=%d" % self.UID, "--clear-groups",
                *command]

    def give(self, path):
        """A file or folder of the user's own, as if the user had made it."""
        os.chown(path, self.UID, self.UID)

    def end(self):
        subprocess.run(self.command(["wineserver", "-k"]), env=dict(os.environ, **self.environment),
                       stderr=subprocess.DEVNULL)


def settings_text(address, extra=""):
    return ("[WINDOW]\r\nLEFT=%d\r\nTOP=%d\r\n[NETWORK]\r\nADDR=%s\r\nAUTO=1\r\n%s"
            % (CLIENT[0], CLIENT[1], address, extra))


def connected(panel):
    wait_for(lambda: all(panel.face(r, 1) == GREEN for r in (1, 2, 3)),
             "every relay shown on INPUT 1")


def disconnected(panel):
    wait_for(lambda: all(panel.face(r, i) == WINDOW for r in (1, 2, 3) for i in (1, 2)),
             "the disconnected window")


@contextlib.contextmanager
def screen_dpi(dpi):
    """The Wine prefix's screen at DPI dots per inch while the block runs
    (144 is Windows' 150 %), back to its own after."""
    subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                    "/t", "REG_DWORD", "/d", str(dpi), "/f"], capture_output=True, check=True)
    subprocess.run(["wineserver", "-w"], timeout=60)
    try:
        yield
    finally:
        end_programs()
        subprocess.run(["wine", "reg", "delete", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                        "/f"], capture_output=True)
        subprocess.run(["wineserver", "-w"], timeout=60)


@contextlib.contextmanager
def scene(sim, prefix):
    """A scratch folder, an Xvfb and the simulated unit `sim`, as (work,
    display, unit); after the block, they and whatever Wine ran are ended."""
    work = tempfile.mkdtemp(prefix=prefix)
    display = Display()
    unit = None
    try:
        unit = Unit(work, sim)
        yield work, display, unit
    finally:
        end_programs()
        if unit is not None:
            unit.end()
        display.end()
        shutil.rmtree(work, ignore_errors=True)


def end_programs():
    """Ends whatever a run left in this Wine prefix, and no other: the
    program, its desktop, Wine's server."""
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], timeout=60)
