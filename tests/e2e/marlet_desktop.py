"""The end-to-end tier's driver: the real marlet on a real X server, used as a person uses it.

One `Desktop` per test process: Xvfb, the openbox window manager, a private session bus and the
accessibility bus on it. Each test starts a fresh `Marlet` in a home folder of its own, finds
controls in the accessibility tree (AT-SPI, as a screen reader does), types with real key presses
(xdotool), and waits for what a person would see. Whatever fails leaves a screenshot and marlet's
own output in the artefacts folder.

Qt 6.4 does not publish a widget's objectName over AT-SPI, so controls are found by their role and
spoken name (a picker by the caption that labels it), the names a screen reader speaks.

Extending the tier: subclass `MarletTestCase`, make the files the test needs under `self.home`,
`self.start_marlet(*items)`, then use `self.marlet`'s find/wait_for/press/keys/type_text.
"""

import atexit
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings

# The programs the tier stands on, and the Debian packages that bring them.
REQUIRED_PROGRAMS = {
    "Xvfb": "xvfb",
    "openbox": "openbox",
    "xdotool": "xdotool",
    "import": "imagemagick",
    "dbus-daemon": "dbus",
    "/usr/libexec/at-spi-bus-launcher": "at-spi2-core",
}

# Long enough for a loaded two-core machine; every wait polls its condition and ends as soon as it
# holds.
DEFAULT_TIMEOUT = 30.0
POLL_INTERVAL = 0.05


def missing_requirements():
    """What this machine lacks to run the tier, as Debian package names."""
    missing = [package for program, package in REQUIRED_PROGRAMS.items()
               if shutil.which(program) is None]
    # Only whether it is there: importing it binds it to the buses of this moment.
    if importlib.util.find_spec("pyatspi") is None:
        missing.append("python3-pyatspi")
    return missing


def wait_until(condition, what, timeout=DEFAULT_TIMEOUT, on_timeout=None):
    """Polls `condition` until it returns something true, and returns that; fails naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            if on_timeout is not None:
                on_timeout()
            raise AssertionError(f"waited {timeout:.0f} s for {what}")
        time.sleep(POLL_INTERVAL)


class Desktop:
    """An X server with a window manager, a session bus and the accessibility bus."""

    def __init__(self, artefacts):
        self.artefacts = artefacts
        self.kept_artefacts = False
        self.processes = []
        self.root = tempfile.mkdtemp(prefix="marlet-e2e-")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self._folder("runtime", 0o700),
        }
        self.log = open(os.path.join(self.root, "desktop.log"), "w")

    def _folder(self, name, mode=0o755):
        path = os.path.join(self.root, name)
        os.makedirs(path, mode=mode, exist_ok=True)
        os.chmod(path, mode)
        return path

    def _spawn(self, command, pass_fds=()):
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=self.log, stderr=self.log, pass_fds=pass_fds)
        self.processes.append(process)
        return process

    def _read_line_from(self, command, what):
        """Starts `command` with a pipe whose end it names by "{fd}", and returns its first line."""
        reader, writer = os.pipe()
        self._spawn([part.format(fd=writer) for part in command], pass_fds=(writer,))
        os.close(writer)
        with os.fdopen(reader) as stream:
            line = stream.readline().strip()
        if not line:
            raise RuntimeError(f"{what} did not start; see {self.log.name}")
        return line

    def start(self):
        # -noreset: by default the server starts afresh whenever its last client leaves, and a
        # client connecting at that moment (the window manager, marlet) is turned away.
        display = self._read_line_from(
            ["Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x900x24", "-nolisten", "tcp",
             "-noreset"],
            "Xvfb")
        self.env["DISPLAY"] = ":" + display
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._read_line_from(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"],
            "the session bus")
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        window_manager = self._spawn(["openbox", "--sm-disable"])

        # The window manager is up once it announces its desktops.
        def window_manager_ready():
            if window_manager.poll() is not None:
                self.log.flush()
                raise RuntimeError("openbox ended: " + open(self.log.name).read())
            return self.run(["xdotool", "get_num_desktops"], check=False).returncode == 0
        wait_until(window_manager_ready, "the window manager")
        # pyatspi finds the accessibility bus through the display and the session bus it is given
        # when it is first imported.
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        global pyatspi
        # GObject introspection's importer warns on every module it loads under unittest.
        warnings.filterwarnings("ignore", category=ImportWarning)
        warnings.filterwarnings("ignore", category=DeprecationWarning, module=r"pyatspi\.")
        import pyatspi
        wait_until(self._accessibility_bus_answers, "the accessibility bus")

    def _accessibility_bus_answers(self):
        try:
            pyatspi.Registry.getDesktop(0).childCount
            return True
        except Exception:  # the bus launcher is still starting
            return False

    def stop(self):
        self.log.flush()
        if self.kept_artefacts:
            # Whatever failed left its screenshots there; the desktop's own output goes with them.
            shutil.copy(self.log.name, self.artefacts)
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def run(self, command, check=True):
        return subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=check)

    def screenshot(self, name):
        """The whole screen as ARTEFACTS/NAME.png (NAME made a plain file name); the path."""
        os.makedirs(self.artefacts, exist_ok=True)
        plain = re.sub(r"[^\w.가-힣-]+", "-", name).strip("-")
        path = os.path.join(self.artefacts, plain + ".png")
        self.run(["import", "-window", "root", path], check=False)
        self.kept_artefacts = True
        return path


class Control:
    """One accessible object of marlet's: its role, spoken name and what can be done with it."""

    def __init__(self, accessible):
        self.accessible = accessible

    @property
    def role(self):
        return self.accessible.getRoleName()

    @property
    def name(self):
        return self.accessible.name

    @property
    def labels(self):
        """The captions that label it (a picker's caption), besides its own name."""
        labels = []
        for relation in self.accessible.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                labels += [relation.getTarget(index).name
                           for index in range(relation.getNTargets())]
        return labels

    def has_state(self, state):
        try:
            return self.accessible.getState().contains(state)
        except Exception:  # gone: a closed dialog has no states left
            return False

    @property
    def showing(self):
        return self.has_state(pyatspi.STATE_SHOWING)

    @property
    def enabled(self):
        return self.has_state(pyatspi.STATE_ENABLED)

    @property
    def focused(self):
        return self.has_state(pyatspi.STATE_FOCUSED)

    @property
    def text(self):
        """The text of a text field or label."""
        try:
            field = self.accessible.queryText()
            return field.getText(0, -1)
        except NotImplementedError:
            return self.name

    @property
    def row_count(self):
        return self.accessible.queryTable().nRows

    def column(self, column):
        """The spoken names of a table's cells in `column`, top to bottom."""
        table = self.accessible.queryTable()
        return [table.getAccessibleAt(row, column).name for row in range(table.nRows)]

    def act(self, action):
        """Does its action named `action` ("Press", "Toggle", "SetFocus") through the accessibility
        bus, as a screen reader does; returns when marlet has handled it."""
        actions = self.accessible.queryAction()
        names = [actions.getName(index) for index in range(actions.nActions)]
        if action not in names:
            raise AssertionError(f"{self!r} offers {names}, not {action!r}")
        actions.doAction(names.index(action))

    def press(self):
        """Presses a button. A press that opens a modal dialog answers only once the dialog has
        closed: use `press_opening_dialog` for those."""
        self.act("Press")

    def toggle(self):
        """Toggles a check box (a screen reader's way to choose one)."""
        self.act("Toggle")

    def press_opening_dialog(self):
        """Presses it from a second thread and returns that thread: the dialog it opens is then
        used with the keyboard, and the thread ends when the dialog has closed."""
        thread = threading.Thread(target=self.press, daemon=True)
        thread.start()
        return thread

    def focus(self):
        self.accessible.queryComponent().grabFocus()

    @property
    def centre(self):
        """Where it is on the screen: the middle of its extents."""
        extents = self.accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return extents.x + extents.width // 2, extents.y + extents.height // 2

    def __repr__(self):
        return f"<{self.role} {self.name!r}>"


class Marlet:
    """One running marlet in a home folder of its own."""

    def __init__(self, desktop, program, home, items, log_path, environment=None, service=None):
        self.desktop = desktop
        self.home = home
        env = dict(desktop.env)
        env.update(environment or {})
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "QT_QPA_PLATFORM": "xcb",
            # Qt publishes its accessibility tree only when asked to, or when a screen reader runs.
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        })
        self.log_path = log_path
        self.log = open(log_path, "w")
        # A service request ("compress", "extract") shows the file manager's panel, no window.
        command = ([program] + (["--service", service] if service else [])
                   + (["--"] + list(items) if items else []))
        self.process = subprocess.Popen(command, cwd=home, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log)
        self.application = wait_until(self._find_application, "marlet's accessible application",
                                      on_timeout=self._shoot("start"))
        if service is None:
            self.window = self.wait_for("frame", lambda name: name.endswith("Marlet"),
                                        what="the main window")
        else:
            self.window = self.wait_for(None, lambda name: name.startswith("Marlet · "),
                                        what="the file manager's panel")

    def _shoot(self, name):
        return lambda: self.desktop.screenshot("timeout-" + name)

    def _find_application(self):
        if self.process.poll() is not None:
            raise AssertionError(f"marlet ended with {self.process.returncode}; "
                                 f"see {self.log_path}")
        for application in pyatspi.Registry.getDesktop(0):
            if application is not None and application.get_process_id() == self.process.pid:
                return application
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()

    # ---- Finding controls ----------------------------------------------------------------------

    def controls(self, role=None, root=None):
        """Every showing accessible of marlet's (of `role`), top-down. Hidden parts are skipped."""
        found = []
        pending = [root.accessible if root is not None else self.application]
        while pending:
            accessible = pending.pop(0)
            if accessible is None:
                continue
            try:
                if (accessible is not self.application
                        and not accessible.getState().contains(pyatspi.STATE_SHOWING)):
                    continue
                if role is None or accessible.getRoleName() == role:
                    found.append(Control(accessible))
                pending.extend(accessible[index] for index in range(accessible.childCount))
            except Exception:  # the object went away while the tree was read
                continue
        return found

    def find(self, role, name, root=None):
        """The showing control of `role` whose spoken name (or labelling caption) is `name`, or
        satisfies `name` when it is a function; None when there is none."""
        matches = name if callable(name) else (lambda text: text == name)
        for control in self.controls(role, root):
            if matches(control.name) or any(matches(label) for label in control.labels):
                return control
        return None

    def wait_for(self, role, name, root=None, what=None, timeout=DEFAULT_TIMEOUT):
        """Waits until `find` finds it."""
        description = what or f"{role} {name!r}"
        return wait_until(lambda: self.find(role, name, root), description, timeout,
                          on_timeout=self._shoot(description))

    def wait_until(self, condition, what, timeout=DEFAULT_TIMEOUT):
        return wait_until(condition, what, timeout, on_timeout=self._shoot(what))

    def focused(self):
        """The control with the keyboard focus. A table keeps its current cell marked focused after
        the focus has left it, so a cell counts only when nothing else has the focus."""
        focused = [control for control in self.controls()
                   if control.has_state(pyatspi.STATE_FOCUSED)]
        others = [control for control in focused if control.role != "table cell"]
        return (others or focused or [None])[0]

    def focus(self):
        """The focused control as (role, spoken name): a picker is spoken by its caption."""
        control = self.focused()
        if control is None:
            return None
        return (control.role, (control.labels or [control.name])[0])

    def wait_for_focus(self, role, name):
        return self.wait_until(lambda: self.focus() == (role, name), f"the focus on {name!r}")

    def wait_for_focus_to_leave(self, before):
        """The focus as `focus` gives it, once it is no longer `before` (after a key moved it)."""
        def moved():
            now = self.focus()
            return now if now is not None and now != before else None
        return self.wait_until(moved, f"the focus to leave {before}")

    def labels(self):
        """The texts of the showing labels."""
        return [control.name for control in self.controls("label")]

    # ---- The keyboard ---------------------------------------------------------------------------

    def wait_for_active_window(self, title_part):
        """Waits until the window manager has given the keyboard to a window whose title contains
        `title_part`; keys typed before that would go elsewhere."""
        def active_title():
            result = self.desktop.run(["xdotool", "getactivewindow", "getwindowname"],
                                      check=False)
            return result.returncode == 0 and title_part in result.stdout
        self.wait_until(active_title, f"the window {title_part!r} to have the keyboard")

    def keys(self, *keys):
        """Presses and releases each key or chord, as xdotool names them ("Tab", "ctrl+f")."""
        self.desktop.run(["xdotool", "key", "--delay", "40"] + list(keys))

    def type_text(self, text):
        """Types ASCII text. xdotool types any other character by remapping a spare key for a
        moment, and a busy marlet may read that key press before the new map and lose the
        character: such text would make a test fail by chance."""
        if not text.isascii():
            raise AssertionError(f"xdotool cannot type {text!r} reliably: use ASCII names")
        self.desktop.run(["xdotool", "type", "--delay", "20", text])

    def answer_dialog(self, title, text):
        """Waits for the dialog `title` to show and take the keyboard, types `text` into its
        focused field and presses Enter: a file dialog answered the way a person does."""
        self.wait_for("dialog", title)
        self.wait_for_active_window(title)
        self.type_text(text)
        self.keys("Return")


_desktop = None


def shared_desktop():
    """The one desktop of this test process, started on first use and stopped at exit."""
    global _desktop
    if _desktop is None:
        _desktop = Desktop(os.environ.get(
            "MARLET_E2E_ARTEFACTS", os.path.join(tempfile.gettempdir(), "marlet-e2e-artefacts")))
        atexit.register(_desktop.stop)
        _desktop.start()
    return _desktop


class MarletTestCase(unittest.TestCase):
    """A test that starts marlet on the shared desktop in a fresh home folder (`self.home`) and
    keeps a screenshot and marlet's output when it fails."""

    @classmethod
    def setUpClass(cls):
        missing = missing_requirements()
        if missing:
            raise RuntimeError("the end-to-end tests need the Debian packages "
                               + " ".join(missing) + " (./tools/setup test installs them)")
        # marlet runs in its home folder, so a relative path is made absolute here.
        program = os.environ.get("MARLET_E2E_PROGRAM", "marlet")
        cls.program = os.path.abspath(program) if os.sep in program else program
        cls.desktop = shared_desktop()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="home-", dir=self.desktop.root)
        self.marlet = None

    def _failed(self):
        # The result hears of a failure the moment it happens, before tearDown.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        problems = getattr(result, "failures", []) + getattr(result, "errors", [])
        return any(test is self for test, _ in problems)

    def tearDown(self):
        if self._failed():
            name = self.id().rsplit(".", 2)[-2] + "." + self._testMethodName
            path = self.desktop.screenshot("failed-" + name)
            print(f"\nscreenshot: {path}", file=sys.stderr)
            if self.marlet is not None:
                self.marlet.log.flush()
                shutil.copy(self.marlet.log_path, self.desktop.artefacts)
                with open(self.marlet.log_path) as log:
                    print("marlet's output:\n" + log.read(), file=sys.stderr)

    def start_marlet(self, *items, environment=None):
        """Starts marlet as a desktop starts it with files (none: just the window), with
        `environment` added to its environment."""
        self.marlet = Marlet(self.desktop, self.program, self.home, items,
                             os.path.join(self.desktop.root, f"marlet-{self._testMethodName}.log"),
                             environment)
        self.addCleanup(self.marlet.stop)
        return self.marlet

    def start_service(self, action, *items):
        """Starts marlet as a file manager's entry does: `marlet --service ACTION -- ITEM...`."""
        self.marlet = Marlet(self.desktop, self.program, self.home, items,
                             os.path.join(self.desktop.root, f"marlet-{self._testMethodName}.log"),
                             service=action)
        self.addCleanup(self.marlet.stop)
        return self.marlet

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def write(self, relative, content):
        """A file under the home folder, its folders made; its path."""
        path = self.path(relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(content, bytes) else "w") as file:
            file.write(content)
        return path
