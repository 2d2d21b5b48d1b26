#!/usr/bin/env python3
"""Start-up time, memory and idle cost of the whole sentrel program, side by side
with a Qt program that only shows one empty window.

Run it through the build:  cmake --build build --target bench_sentrel
or by hand:                 python3 bench/ui/bench_startup.py build/bin/sentrel \\
                                build/bench/ui/bench_minimal_window [--runs 10] [--idle 30]
                                [--baseline OTHER_BUILD/bin/sentrel]

It is not part of ctest: its figures depend on the machine. In one run, under its
own Xvfb (1024x768x24), with a program directory copy whose Data.txt holds 1,000
entries (in the order sentrel writes them; --unordered-list for a hand-made
order, which sentrel sorts as it starts), a settings file of a configured user,
and about 2,000 extra sleeping processes under a few hundred names, it reports
as medians for each program:
  time to window  from the spawn to the MapNotify of its top-level window, seen on
                  the root window as it happens (no polling); to the first
                  drawing into it (DAMAGE); and the CPU time used until the map;
  memory          VmRSS, PSS (smaps_rollup) and RssAnon at the map and 0.5 s later
                  (--memory-after); with --checked, after the check a one-minute
                  interval makes at start-up, of a list where no condition holds;
  idle cost       one more start each, left alone with the window open and given
                  the input focus: CPU time (utime+stime, and the exact run time
                  from schedstat), the voluntary and involuntary context switches
                  of all its threads, and how often it drew.
The floor is an empty Qt window holding one empty list box, as large as
sentrel's window once that is known. The two programs are started alternately,
so a drift of the machine hits both.
With --baseline, another build of sentrel takes its turn in the same rounds, with
its own copy of the same Data.txt, and the two builds are printed side by side.
Other programs on the machine still count: PSS falls when other Qt programs run,
and the times rise with the load average, which is printed with the figures.
"""

import argparse
import concurrent.futures
import ctypes
import os
import random
import resource
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

try:
    from Xlib import X, Xatom, display as xdisplay
    from Xlib.ext import damage
except ImportError:
    # A python3 earlier on PATH (pyenv, a venv) lacks Debian's module; the
    # system interpreter has it once scripts/setup.sh has run.
    system_python = "/usr/bin/python3"
    if os.path.exists(system_python) and os.path.realpath(sys.executable) != os.path.realpath(system_python):
        os.execv(system_python, [system_python] + sys.argv)
    raise SystemExit("bench_startup.py needs python3-xlib (scripts/setup.sh installs it)")

TITLE = "Wardkeep 2.1 - wardkeep.example.org"
SETTINGS_FILE = "Sentrel 2.1.ini"
WATCH_LIST = "Data.txt"
TARGET_RATIO = 1.5
MAP_TIMEOUT = 20.0
PAGE_KIB = 1024

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def die_with_us():
    """Runs in Xvfb before exec: a bench killed outright takes its X server
    along, and the programs on it lose their connection and end too."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class Interrupted(Exception):
    pass


def interrupt(signum, _frame):
    raise Interrupted(signal.Signals(signum).name)


# ----------------------------------------------------------------------------- machine

def cpu_model():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"


def process_count():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


def task_count():
    # The fourth field of loadavg is "runnable/all" scheduling entities: every
    # thread on the machine, which is what the pid and thread limits count.
    with open("/proc/loadavg") as loadavg:
        return int(loadavg.read().split()[3].split("/")[1])


def room_for_processes():
    """How many more processes this user may start, keeping a margin for the
    rest of the machine; the lowest of the limits that would refuse a fork."""
    limits = []
    with open("/proc/sys/kernel/pid_max") as f:
        limits.append(int(f.read()))
    with open("/proc/sys/kernel/threads-max") as f:
        limits.append(int(f.read()))
    soft, _ = resource.getrlimit(resource.RLIMIT_NPROC)
    if soft != resource.RLIM_INFINITY and os.getuid() != 0:
        limits.append(soft)
    return min(limits) - task_count() - 500


# ----------------------------------------------------------------------------- /proc readings

def read_text(path):
    with open(path) as f:
        return f.read()


def cpu_ticks(pid):
    """utime+stime of the whole process, in seconds."""
    fields = read_text(f"/proc/{pid}/stat").rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory(pid):
    """(VmRSS, PSS, RssAnon) in KiB. PSS splits each shared page among the
    processes that map it, so other Qt programs running at the time lower it;
    RssAnon, the heap, stacks and relocated library pages, is the program's own
    whatever else runs."""
    rss = pss = anon = 0
    for line in read_text(f"/proc/{pid}/status").splitlines():
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
        elif line.startswith("RssAnon:"):
            anon = int(line.split()[1])
    for line in read_text(f"/proc/{pid}/smaps_rollup").splitlines():
        if line.startswith("Pss:"):
            pss = int(line.split()[1])
    return rss, pss, anon


def thread_counters(pid):
    """Per thread: (run time in ns, voluntary switches, involuntary switches).
    /proc/PID/status counts only the main thread's switches, so each thread is read."""
    counters = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            runtime = int(read_text(f"/proc/{pid}/task/{tid}/schedstat").split()[0])
            voluntary = involuntary = 0
            for line in read_text(f"/proc/{pid}/task/{tid}/status").splitlines():
                if line.startswith("voluntary_ctxt_switches:"):
                    voluntary = int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches:"):
                    involuntary = int(line.split()[1])
            counters[tid] = (runtime, voluntary, involuntary)
        except FileNotFoundError:
            pass  # a thread that ended between the listing and the read
    return counters


def counter_growth(before, after):
    total = [0, 0, 0]
    for tid, now in after.items():
        then = before.get(tid, (0, 0, 0))
        for i in range(3):
            total[i] += now[i] - then[i]
    return total


# ----------------------------------------------------------------------------- X server

def start_xvfb(log_path):
    read_end, write_end = os.pipe()
    with open(log_path, "wb") as log:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=die_with_us)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        while not number.endswith(b"\n"):
            if not select.select([pipe], [], [], max(0.0, deadline - time.monotonic()))[0]:
                break
            chunk = pipe.read(16)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        server.kill()
        server.wait()
        raise SystemExit("Xvfb did not start:\n" + read_text(log_path))
    return server, ":" + number.decode().strip()


def start_session_bus(work):
    """A private session bus, as a desktop session has one: Qt and sentrel's
    one-per-session check then talk to it at start-up."""
    socket = os.path.join(work, "session-bus")
    read_end, write_end = os.pipe()
    with open(os.path.join(work, "dbus-daemon.log"), "wb") as log:
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nosyslog", f"--address=unix:path={socket}",
             f"--print-address={write_end}"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=die_with_us)
    os.close(write_end)
    address = b""
    deadline = time.monotonic() + 30
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        while not address.endswith(b"\n"):
            if not select.select([pipe], [], [], max(0.0, deadline - time.monotonic()))[0]:
                break
            chunk = pipe.read(256)
            if not chunk:
                break
            address += chunk
    if not address.strip():
        bus.kill()
        bus.wait()
        raise SystemExit("dbus-daemon did not start:\n" + read_text(os.path.join(work, "dbus-daemon.log")))
    return bus, address.decode().strip()


class WindowWatch:
    """Sees every top-level window the X server maps or destroys, and every
    drawing on the screen, when it happens."""

    def __init__(self, name):
        self.display = xdisplay.Display(name)
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.pid_atom = self.display.intern_atom("_NET_WM_PID")
        self.name_atom = self.display.intern_atom("_NET_WM_NAME")
        self.utf8_atom = self.display.intern_atom("UTF8_STRING")
        # Damage on the root reports drawing into any window on it: the first
        # report after the map is the program's first frame reaching the screen.
        if not self.display.has_extension("DAMAGE"):
            raise SystemExit("the X server has no DAMAGE extension")
        self.display.damage_query_version()
        self.damage_event = self.display.query_extension("DAMAGE").first_event + damage.DamageNotifyCode
        self.root.damage_create(damage.DamageReportRawRectangles)
        self.display.sync()

    def drain(self):
        while self.display.pending_events():
            self.display.next_event()

    def _events(self, deadline, extra_fds=()):
        """Yields (event, arrival time); yields (None, now) when an extra fd is ready."""
        while True:
            while self.display.pending_events():
                event = self.display.next_event()
                yield event, time.monotonic()
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return
            ready = select.select([self.display, *extra_fds], [], [], remaining)[0]
            if any(fd in ready for fd in extra_fds):
                yield None, time.monotonic()

    def window_pid(self, window):
        try:
            prop = window.get_full_property(self.pid_atom, Xatom.CARDINAL)
        except Exception:  # the window is gone again: not the one we wait for
            return None
        return int(prop.value[0]) if prop and len(prop.value) else None

    def title(self, window):
        prop = window.get_full_property(self.name_atom, self.utf8_atom)
        if prop is None:
            return None
        value = prop.value
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def wait_for_map(self, pid, pidfd):
        """The arrival time of the MapNotify for a window of process pid, and the window."""
        for event, arrived in self._events(time.monotonic() + MAP_TIMEOUT, (pidfd,)):
            if event is None:
                raise RuntimeError(f"process {pid} ended before it showed a window")
            if event.type == X.MapNotify and self.window_pid(event.window) == pid:
                return arrived, event.window
        raise RuntimeError(f"process {pid} showed no window within {MAP_TIMEOUT:.0f} s")

    def frame_already_in(self):
        """True when a drawing report has come in unread: its arrival time is lost."""
        self.display.pending_events()
        return any(e.type == self.damage_event for e in self.display.display.event_queue)

    def count_drawing(self, rect, until):
        """Waits until the time given; returns the arrival times of the drawing
        reports that touch rect (x, y, width, height) up to then."""
        times = []
        for event, arrived in self._events(until):
            if event is not None and event.type == self.damage_event and overlaps(event.area, rect):
                times.append(arrived)
        return times

    def wait_for_frame(self, rect, timeout=5.0):
        for event, arrived in self._events(time.monotonic() + timeout):
            if event is not None and event.type == self.damage_event and overlaps(event.area, rect):
                return arrived
        return None

    def wait_for_destroy(self, window):
        # The server tears the windows down only once it notices the closed
        # connection; the next start must not overlap that work.
        for event, _ in self._events(time.monotonic() + 5.0):
            if event is not None and event.type == X.DestroyNotify and event.window.id == window.id:
                return


def overlaps(area, rect):
    x, y, width, height = rect
    return area.x < x + width and x < area.x + area.width and area.y < y + height and y < area.y + area.height


# ----------------------------------------------------------------------------- the scene

def sleeper_names(count):
    stems = ["svc", "agent", "sync", "indexer", "backup", "relay", "poller", "feeder", "watch", "spool",
             "cache", "logship", "metrics", "queue", "mailer", "probe", "gateway", "worker", "report", "audit"]
    names = []
    for i in range(count):
        names.append(f"{stems[i % len(stems)]}-{i // len(stems):03d}.bin")
    return names


class Sleepers:
    """The extra processes: sleeping copies of cat(1), spread over a few
    hundred names. Each name is a separate file, because sentrel names a
    process by its executable's link. Each one blocks reading a pipe whose only
    writer is this script, so however the script ends, even by SIGKILL, they
    all read end-of-file and go."""

    STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}

    def __init__(self):
        self.pids = []
        self.write_end = None

    def start(self, directory, names, count):
        cat = shutil.which("cat")
        if cat is None:
            raise SystemExit("no cat(1) to copy")
        os.makedirs(directory)
        paths = []
        for name in names:
            path = os.path.join(directory, name)
            shutil.copy2(cat, path)
            paths.append(path)
        read_end, self.write_end = os.pipe()  # both close on exec; only the dup2 below reaches the sleepers
        actions = [
            (os.POSIX_SPAWN_DUP2, read_end, 0),
            (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
            (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0),
        ]
        env = {"PATH": "/usr/bin:/bin"}

        def spawn(i):
            path = paths[i % len(paths)]
            return os.posix_spawn(path, [path], env, file_actions=actions)

        # A fork costs milliseconds on a virtual machine; posix_spawn lets go of
        # the interpreter lock, so a few threads start 2,000 in seconds. A
        # Ctrl-C waits until they are all started and known: one landing while
        # the pool is being joined leaves the interpreter hanging at exit.
        signal.pthread_sigmask(signal.SIG_BLOCK, self.STOP_SIGNALS)
        try:
            failure = None
            with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
                futures = [pool.submit(spawn, i) for i in range(count)]
            for future in futures:
                try:
                    self.pids.append(future.result())
                except OSError as error:
                    failure = error
            if failure is not None:
                raise SystemExit(f"could not start {count} extra processes: {failure}")
        finally:
            os.close(read_end)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, self.STOP_SIGNALS)

    def end(self):
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.write_end is not None:
            os.close(self.write_end)
            self.write_end = None
        for pid in self.pids:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass
        self.pids = []


def watch_list_bytes(entries, running_names, in_order=True, quiet=False):
    """A Data.txt as sentrel writes it: each entry as composed by the window,
    the tags carrying their own blanks, CR LF after each, two more at the end,
    the entries in the order sentrel keeps them (in_order), or as a hand-made
    list may have them. The entries are plain ASCII letters, digits, blanks and
    "-./", which the user's collation, ignoring case, orders as their
    lower-case forms compare. A quiet list holds no entry whose condition
    holds: a check of it raises no alert (and shows no second window)."""
    pick = random.Random(2101)
    lines = []
    for i in range(entries):
        # About a third names programs that really run, as a user's list would.
        running = i % 3 == 0
        name = pick.choice(running_names) if running else f"proc{i}.bin"
        found = pick.random() < 0.3
        if quiet:
            found = not running
        entry = name + (" - Found " if found else " - Not Found ")
        entry += " - Contains " if pick.random() < 0.2 and not (quiet and not running) else " - Exact Match "
        if pick.random() < 0.1:
            entry += " - /bin/true"  # harmless, should a check ever start it
        lines.append(entry)
    if in_order:
        lines.sort(key=str.lower)
    return ("".join(line + "\r\n" for line in lines) + "\r\n\r\n").encode()


def settings_text(program_directory, interval="600"):
    # A user who set the program up once: sound and mail on, watching switched
    # on. Values that differ from the window's defaults make sentrel write them
    # back as it loads them, so the start-up pays for that too. The interval is
    # ten hours, so no check falls due during a run, however long the idle
    # watch: the check pass has its own benchmark in bench/engine, and an alert
    # here would put a second window on the screen. Should one come all the
    # same, the mail server's name cannot resolve and the sound goes nowhere.
    # With --checked it is one minute: watching resumed at start counts its
    # first minute at once, so the start-up checks the (quiet) list, and the
    # memory read later holds what a running sentrel keeps after its checks.
    values = {
        "TextWhen": interval,
        "Text2": os.path.join(program_directory, "ding.wav"),
        "c2": "1",
        "c3": "0",
        "TextSMTP": "smtp.wardkeep.invalid",
        "TextUserName": "watcher",
        "TextEmailTo": "ops@wardkeep.invalid",
        "TextEmailFrom": "watcher@wardkeep.invalid",
        "TextMessage": "A watched process changed state",
        "TextEmailSubject": "Wardkeep alert",
        "CheckAuth": "1",
        "CheckOnOff": "0",
        "CheckEmail": "1",
        "OptCheck": "True",
    }
    return "[Opt]\n" + "".join(f"{key}={value}\n" for key, value in values.items())


class Scene:
    """The program directory copy, the user's directories and the environment
    both programs are started with."""

    def __init__(self, work, sentrel, minimal, display, entries, running_names, bus_address=None,
                 list_in_order=True, baseline=None, checked=False):
        self.work = work
        self.program_directory = os.path.join(work, "program")
        self.sentrel = self._program_copy(sentrel, self.program_directory)
        # Another build of sentrel, in a program directory of its own with the same Data.txt.
        self.baseline = self._program_copy(baseline, os.path.join(work, "baseline")) if baseline else None
        self.minimal = os.path.abspath(minimal)

        home = {key: os.path.join(work, key.lower()) for key in
                ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR")}
        for path in home.values():
            os.makedirs(path, mode=0o700)
        os.chmod(home["XDG_RUNTIME_DIR"], 0o700)
        self.settings_path = os.path.join(home["XDG_CONFIG_HOME"], SETTINGS_FILE)
        self.settings = settings_text(self.program_directory, "1" if checked else "600").encode()
        self.list_paths = [os.path.join(os.path.dirname(program), WATCH_LIST)
                           for program in (self.sentrel, self.baseline) if program]
        self.watch_list = watch_list_bytes(entries, running_names, list_in_order, quiet=checked)

        # The user's own desktop must not leak in: no Wayland, no session
        # manager, no session bus but the bench's own (an unset one would have
        # libdbus try to launch one; the user's may hold a running sentrel),
        # no Qt settings of the shell this runs from.
        env = {key: value for key, value in os.environ.items()
               if not key.startswith("QT_") and key not in
               ("WAYLAND_DISPLAY", "SESSION_MANAGER", "XAUTHORITY", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP")}
        env.update(home)
        env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="dummy",
                   DBUS_SESSION_BUS_ADDRESS=bus_address or "unix:path=" + os.path.join(work, "no-session-bus"))
        self.env = env
        self.logs = {}

    @staticmethod
    def _program_copy(sentrel, directory):
        os.makedirs(directory)
        source = os.path.dirname(os.path.abspath(sentrel))
        for name in ("sentrel", "whx3", "ding.wav"):
            shutil.copy2(os.path.join(source, name), directory)
        return os.path.join(directory, "sentrel")

    def reset_files(self):
        """Every start sees the same files, whatever the last one wrote back."""
        with open(self.settings_path, "wb") as f:
            f.write(self.settings)
        for path in self.list_paths:
            with open(path, "wb") as f:
                f.write(self.watch_list)

    def spawn(self, path, label, arguments=()):
        """Starts the program and returns (pid, spawn time). posix_spawn keeps
        the work between the clock reading and the exec as small as it gets."""
        log = self.logs.setdefault(label, os.path.join(self.work, label + ".stderr"))
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
            (os.POSIX_SPAWN_OPEN, 2, log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644),
        ]
        started = time.monotonic()
        pid = os.posix_spawn(path, [path, *arguments], self.env, file_actions=actions)
        return pid, started


# ----------------------------------------------------------------------------- measuring

class Runner:
    def __init__(self, scene, watch, live, memory_after=0.5):
        self.scene = scene
        self.memory_after = memory_after
        self.watch = watch
        self.live = live  # pids still to be ended, for the cleanup
        self.process_counts = []
        self.geometry = {}
        self.late_frames = 0

    def _start(self, label):
        path = {"sentrel": self.scene.sentrel, "baseline": self.scene.baseline, "minimal": self.scene.minimal}[label]
        self.scene.reset_files()
        self.watch.drain()
        # Known for the cleanup from the moment it exists.
        signal.pthread_sigmask(signal.SIG_BLOCK, Sleepers.STOP_SIGNALS)
        try:
            # The floor's window as large as sentrel's, once that is known:
            # what a window's pixels cost (its backing store, shared with the
            # X server) is then the same on both sides.
            size = self.geometry.get("sentrel") if label == "minimal" else None
            pid, started = self.scene.spawn(path, label, (size,) if size else ())
            self.live.add(pid)
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, Sleepers.STOP_SIGNALS)
        pidfd = os.pidfd_open(pid)
        try:
            mapped, window = self.watch.wait_for_map(pid, pidfd)
        except BaseException:
            self._end(pid, None)
            raise
        finally:
            os.close(pidfd)
        return pid, started, mapped, window

    def _end(self, pid, window):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        self.live.discard(pid)
        if window is not None:
            self.watch.wait_for_destroy(window)

    def _window_rect(self, label, window):
        g = window.get_geometry()
        self.geometry.setdefault(label, f"{g.width}x{g.height}")
        # A message box shown before the main window would be timed instead.
        if label != "minimal":
            title = self.watch.title(window)
            if title != TITLE:
                raise RuntimeError(f"sentrel's first window is titled {title!r}, not {TITLE!r}")
        return g.x, g.y, g.width, g.height

    def startup(self, label):
        pid, started, mapped, window = self._start(label)
        cpu = cpu_ticks(pid)
        rss0, pss0, anon0 = memory(pid)
        if self.watch.frame_already_in():
            self.late_frames += 1
        drawn = self.watch.wait_for_frame(self._window_rect(label, window))
        self.process_counts.append(process_count())
        time.sleep(max(0.0, mapped + self.memory_after - time.monotonic()))
        rss1, pss1, anon1 = memory(pid)
        self._end(pid, window)
        if drawn is None:
            raise RuntimeError(f"{label} mapped its window but drew nothing into it within 5 s")
        return {"time": mapped - started, "frame": drawn - started, "cpu": cpu,
                "rss0": rss0, "pss0": pss0, "anon0": anon0, "rss1": rss1, "pss1": pss1, "anon1": anon1}

    def idle(self, label, settle, seconds, focus):
        pid, _, mapped, window = self._start(label)
        rect = self._window_rect(label, window)
        if focus:
            # What a window manager does for a new window; with no manager on
            # this display the program would otherwise never become active.
            window.set_input_focus(X.RevertToParent, X.CurrentTime)
            self.watch.display.sync()
        self.watch.count_drawing(rect, mapped + settle)
        cpu_before = cpu_ticks(pid)
        threads_before = thread_counters(pid)
        drawings = self.watch.count_drawing(rect, time.monotonic() + seconds)
        cpu_after = cpu_ticks(pid)
        threads_after = thread_counters(pid)
        rss, pss, anon = memory(pid)
        self._end(pid, window)
        runtime, voluntary, involuntary = counter_growth(threads_before, threads_after)
        return {"cpu": cpu_after - cpu_before, "runtime": runtime / 1e9, "voluntary": voluntary,
                "involuntary": involuntary, "drawings": len(drawings),
                "threads": f"{len(threads_before)}->{len(threads_after)}", "rss": rss, "pss": pss, "anon": anon}


# ----------------------------------------------------------------------------- report

def median(runs, key):
    return statistics.median(r[key] for r in runs)


def row(label, a, b, fmt="{}", ratio_target=None, show_ratio=True):
    """One line of the table; the ratio is sentrel over minimal."""
    line = f"  {label:<32}{fmt.format(a):>11}{fmt.format(b):>11}"
    if show_ratio and isinstance(a, (int, float)) and isinstance(b, (int, float)) and b:
        ratio = a / b
        line += f"{ratio:>8.2f}x"
        if ratio_target is not None and ratio > ratio_target:
            line += f"  above {ratio_target:g}x"
    return line


def stderr_summary(path, limit=3):
    try:
        lines = [line.strip() for line in read_text(path).splitlines() if line.strip()]
    except FileNotFoundError:
        return []
    seen = []
    for line in lines:
        if line not in seen:
            seen.append(line)
    return seen[:limit]


def report(args, scene, runner, results, idle, sleepers, machine):
    s, m = results["sentrel"], results["minimal"]
    counts = runner.process_counts
    ms = lambda runs, key: 1000 * median(runs, key)  # noqa: E731
    mib = lambda runs, key: median(runs, key) / PAGE_KIB  # noqa: E731

    print()
    print(f"machine: {machine['nproc']} CPUs, {machine['cpu']}, {machine['kernel']}, "
          f"load average {machine['load_before']} before, {os.getloadavg()[0]:.2f} after")
    print(f"during the run: {min(counts)}-{max(counts)} processes, {sleepers} of them sleeping extras "
          f"under {min(args.names, sleepers)} names; Data.txt of {args.entries} entries, "
          f"{'in order' if args.list_in_order else 'out of order'}"
          f"{', checked at start-up (none met)' if args.checked else ''}")
    print(f"windows: sentrel {runner.geometry.get('sentrel', '?')}, minimal {runner.geometry.get('minimal', '?')}, "
          f"Xvfb 1024x768x24 with no window manager; "
          f"{'a private session bus' if args.session_bus else 'no session bus'}")
    print()
    print(f"start-up: {args.runs} runs each, alternating, medians")
    print(f"  {'':<32}{'sentrel':>11}{'minimal':>11}{'ratio':>9}")
    print(row("spawn to window mapped (ms)", ms(s, "time"), ms(m, "time"), "{:.1f}", TARGET_RATIO))

    def spread(runs, key):
        values = [1000 * r[key] for r in runs]
        return f"{min(values):.0f}-{max(values):.0f}"

    print(row("  fastest-slowest (ms)", spread(s, "time"), spread(m, "time")))
    print(row("spawn to first frame drawn (ms)", ms(s, "frame"), ms(m, "frame"), "{:.1f}"))
    print(row("CPU used until mapped (ms)", ms(s, "cpu"), ms(m, "cpu"), "{:.0f}"))
    for key, label in (("rss0", "VmRSS at map (MiB)"), ("pss0", "PSS at map (MiB)"),
                       ("anon0", "RssAnon at map (MiB)"), ("rss1", f"VmRSS {args.memory_after:g} s later (MiB)"),
                       ("pss1", f"PSS {args.memory_after:g} s later (MiB)"),
                       ("anon1", f"RssAnon {args.memory_after:g} s later (MiB)")):
        # The target is on the whole footprint; RssAnon is a few MiB, where a
        # ratio says little, and is shown to tell what is ours.
        target = None if key.startswith("anon") else (args.pss_target if key.startswith("pss") else TARGET_RATIO)
        print(row(label, mib(s, key), mib(m, key), "{:.1f}", target))
    if "baseline" in results:
        b = results["baseline"]
        print()
        print(f"beside the baseline ({args.baseline}), in the same rounds: medians, and each over minimal")
        print(f"  {'':<32}{'sentrel':>11}{'baseline':>11}{'minimal':>11}")
        for key, label, scale, fmt in (("time", "spawn to window mapped (ms)", 1000, "{:.1f}"),
                                       ("frame", "spawn to first frame drawn (ms)", 1000, "{:.1f}"),
                                       ("cpu", "CPU used until mapped (ms)", 1000, "{:.0f}"),
                                       ("anon0", "RssAnon at map (MiB)", 1 / PAGE_KIB, "{:.1f}"),
                                       ("pss1", f"PSS {args.memory_after:g} s later (MiB)", 1 / PAGE_KIB, "{:.1f}"),
                                       ("anon1", f"RssAnon {args.memory_after:g} s later (MiB)", 1 / PAGE_KIB,
                                        "{:.1f}")):
            values = [scale * median(runs, key) for runs in (s, b, m)]
            print(f"  {label:<32}" + "".join(f"{fmt.format(v):>11}" for v in values))
            if key in ("time", "pss1"):
                print(f"  {'  over minimal':<32}{values[0] / values[2]:>10.2f}x{values[1] / values[2]:>10.2f}x")
    if runner.late_frames:
        print(f"  ({runner.late_frames} first frames came in while memory was read: those times are late)")

    if idle:
        si, mi = idle["sentrel"], idle["minimal"]
        focus = "focused, as a window manager would" if args.focus else "never focused"
        print()
        print(f"idle: {args.idle:g} s with the window open and {focus}, from {args.settle:g} s after the map")
        print(f"  {'':<32}{'sentrel':>11}{'minimal':>11}")
        print(row("CPU utime+stime (ms)", 1000 * si["cpu"], 1000 * mi["cpu"], "{:.0f}", show_ratio=False))
        print(row("CPU run time, schedstat (ms)", 1000 * si["runtime"], 1000 * mi["runtime"], "{:.2f}",
                  show_ratio=False))
        print(row("voluntary switches", si["voluntary"], mi["voluntary"], show_ratio=False))
        print(row("involuntary switches", si["involuntary"], mi["involuntary"], show_ratio=False))
        per_minute = 60.0 / args.idle
        print(row("wake-ups per minute", (si["voluntary"] + si["involuntary"]) * per_minute,
                  (mi["voluntary"] + mi["involuntary"]) * per_minute, "{:.1f}", show_ratio=False))
        print(row("drawings reaching the screen", si["drawings"], mi["drawings"], show_ratio=False))
        print(row("threads, start->end", si["threads"], mi["threads"], show_ratio=False))
        print(row("VmRSS at the end (MiB)", si["rss"] / PAGE_KIB, mi["rss"] / PAGE_KIB, "{:.1f}", show_ratio=False))
        print(row("PSS at the end (MiB)", si["pss"] / PAGE_KIB, mi["pss"] / PAGE_KIB, "{:.1f}", show_ratio=False))
        print(row("RssAnon at the end (MiB)", si["anon"] / PAGE_KIB, mi["anon"] / PAGE_KIB, "{:.1f}",
                  show_ratio=False))
    for label, path in scene.logs.items():
        said = stderr_summary(path)
        if said:
            print(f"\n{label} wrote to stderr, e.g.: " + " | ".join(said))


# ----------------------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sentrel", help="the built sentrel, with whx3 and ding.wav beside it")
    parser.add_argument("minimal", help="the built bench_minimal_window")
    parser.add_argument("--runs", type=int, default=10, help="timed starts of each program (default 10)")
    parser.add_argument("--warmup", type=int, default=1, help="untimed starts of each first (default 1)")
    parser.add_argument("--idle", type=float, default=30.0, help="seconds of the idle watch, 0 to skip (default 30)")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds after the map before the idle watch")
    parser.add_argument("--no-focus", dest="focus", action="store_false",
                        help="leave the window unfocused during the idle watch")
    parser.add_argument("--processes", type=int, default=2000, help="extra sleeping processes (default 2000)")
    parser.add_argument("--names", type=int, default=300, help="distinct names among them (default 300)")
    parser.add_argument("--entries", type=int, default=1000, help="entries in Data.txt (default 1000)")
    parser.add_argument("--unordered-list", dest="list_in_order", action="store_false",
                        help="write Data.txt's entries out of order, as a hand-made list may be "
                             "(default: in the order sentrel writes them)")
    parser.add_argument("--checked", action="store_true",
                        help="a one-minute interval and a list where no condition holds: the start-up "
                             "checks it, and memory is read after that check (see --memory-after)")
    parser.add_argument("--memory-after", type=float, default=None,
                        help="seconds after the map of the second memory reading (default 0.5, "
                             "3 with --checked)")
    parser.add_argument("--pss-target", type=float, default=TARGET_RATIO,
                        help=f"the ratio of PSS over the floor's to flag (default {TARGET_RATIO:g})")
    parser.add_argument("--baseline", metavar="OTHER_SENTREL",
                        help="another build of sentrel (with whx3 and ding.wav beside it), started in the "
                             "same rounds, to compare a change with what it changes")
    parser.add_argument("--session-bus", action="store_true",
                        help="start both programs on a private session bus, as in a desktop session")
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    if args.memory_after is None:
        args.memory_after = 3.0 if args.checked else 0.5
    for path in (args.sentrel, args.minimal) + ((args.baseline,) if args.baseline else ()):
        if not os.access(path, os.X_OK):
            parser.error(f"{path} is not an executable")

    machine = {"nproc": os.cpu_count(), "cpu": cpu_model(), "kernel": "Linux " + os.uname().release,
               "load_before": f"{os.getloadavg()[0]:.2f}"}
    sleepers = min(args.processes, max(0, room_for_processes()))
    if sleepers < args.processes:
        print(f"only room for {sleepers} extra processes under this machine's limits", file=sys.stderr)

    server = None
    bus = None
    extras = Sleepers()
    live = set()  # the measured programs still running
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupt)
    work = tempfile.mkdtemp(prefix="bench-sentrel-")
    try:
        server, display = start_xvfb(os.path.join(work, "xvfb.log"))
        names = sleeper_names(min(args.names, max(1, sleepers)))
        started = time.monotonic()
        extras.start(os.path.join(work, "sleepers"), names, sleepers)
        print(f"{sleepers} sleeping processes started in {time.monotonic() - started:.1f} s; "
              f"{process_count()} processes on the machine", file=sys.stderr)

        bus_address = None
        if args.session_bus:
            bus, bus_address = start_session_bus(work)
        scene = Scene(work, args.sentrel, args.minimal, display, args.entries, names, bus_address,
                      args.list_in_order, args.baseline, args.checked)
        watch = WindowWatch(display)
        runner = Runner(scene, watch, live, args.memory_after)

        labels = ("sentrel", "minimal") + (("baseline",) if args.baseline else ())
        for _ in range(args.warmup):
            for label in labels:
                runner.startup(label)
        runner.process_counts.clear()
        results = {label: [] for label in labels}
        for i in range(args.runs):
            # Each round in another order, so none always follows another.
            for label in (labels if i % 2 == 0 else labels[::-1]):
                results[label].append(runner.startup(label))
            print(f"  run {i + 1}/{args.runs}: " +
                  ", ".join(f"{label} {1000 * results[label][-1]['time']:.1f} ms" for label in labels),
                  file=sys.stderr)
        idle = {}
        if args.idle > 0:
            for label in ("sentrel", "minimal"):
                print(f"  idle watch of {label}, {args.idle:g} s", file=sys.stderr)
                idle[label] = runner.idle(label, args.settle, args.idle, args.focus)
        report(args, scene, runner, results, idle, sleepers, machine)
    except (KeyboardInterrupt, Interrupted) as stop:
        print(f"\nstopped ({str(stop) or 'SIGINT'}); cleaning up", file=sys.stderr)
        return 130
    finally:
        # A second Ctrl-C during the cleanup must not leave processes behind.
        for signum in Sleepers.STOP_SIGNALS:
            signal.signal(signum, signal.SIG_IGN)
        for pid in list(live):
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        extras.end()
        if bus is not None:
            bus.kill()
            bus.wait()
        if server is not None:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
