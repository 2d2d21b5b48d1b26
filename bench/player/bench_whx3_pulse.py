#!/usr/bin/env python3
"""Times whole whx3 runs on a real-time sound server, beside paplay on the same files and server.

Run it through the build:  cmake --build build --target bench_whx3_pulse
or by hand:                 python3 bench/player/bench_whx3_pulse.py build/bin/whx3
                                [--long-runs 5] [--short-runs 20] [--long-seconds 60]
                                [--baseline OTHER_BUILD/bin/whx3] [--pipewire]

It is not part of ctest: its figures depend on the machine. It starts a PulseAudio of its own
(a null sink, no bus, its own folders, ended by its own PID), so nothing of the desktop's is
touched and nothing is heard; with --pipewire, then a PipeWire of its own the same way
(the server with a null sink, WirePlumber and PipeWire's PulseAudio service, on a session bus of
their own), where pw-play joins paplay and whx3 goes through the PulseAudio service, as SDL does
on such a desktop. The players take turns, one run of each per round and in a different order
every round, so a machine that is busier for a while, or the null sink's own two-second cycle
when idle, weighs on all of them alike. Reported, with the load average:
  CPU per second of sound   user+system time of the player over a long file (60 s by default),
                            divided by its length; the same for the server's processes while
                            that player ran, since the server works for its clients; and the
                            voluntary context switches (wake-ups) of each per second, which a
                            busy machine does not blur as it blurs CPU time;
  stream opening            from spawn to the server's "new sink-input" event, as `pactl
                            subscribe` reports it, read line by line as it comes: every run of
                            the long and of the short file (our own chime) counts;
  short file                CPU and wall time of a whole run of the chime.
Medians, and the 99th percentile by nearest rank (with fewer than 100 runs, the worst run).
The goals for whx3 beside paplay: CPU per second of sound at most 2x, stream opening at most
1.5x, the 99th percentile included.
"""

import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_whx3 import load_average, player_token, write_tone  # noqa: E402

READY_LIMIT = 10.0  # seconds for the server, and for the event watch, to answer


def private_folders(folder):
    """The folders a desktop session would give a sound server, all under folder."""
    os.mkdir(folder, 0o700)
    own = {}
    for variable, name in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "runtime")):
        own[variable] = os.path.join(folder, name)
        os.mkdir(own[variable], 0o700)
    return own


def wait_until(check, what, server):
    deadline = time.monotonic() + READY_LIMIT
    while not check():
        if any(process.poll() is not None for process in server.processes) or time.monotonic() > deadline:
            server.stop()
            raise SystemExit(f"{what} did not start; see the logs in {server.folder}")
        time.sleep(0.1)


class PrivateServer:
    """Processes of our own, ended by their own PIDs; usage() adds up those that play."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        self.playing = []
        self.logs = []

    def start(self, argv, env, log_name, plays=True):
        log = open(os.path.join(self.folder, log_name), "wb")
        self.logs.append(log)
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.processes.append(process)
        if plays:
            self.playing.append(process)
        return process

    def usage(self):
        """CPU seconds and wake-ups (voluntary context switches) of all the server's threads so
        far: the sink renders on a thread of its own."""
        cpu = 0
        wakeups = 0
        for process in self.playing:
            task_dir = f"/proc/{process.pid}/task"
            for task in os.listdir(task_dir):
                try:
                    with open(f"{task_dir}/{task}/schedstat") as stat:
                        cpu += int(stat.read().split()[0])
                    with open(f"{task_dir}/{task}/status") as status:
                        for line in status:
                            if line.startswith("voluntary_ctxt_switches:"):
                                wakeups += int(line.split()[1])
                except FileNotFoundError:
                    pass  # a thread that has just ended
        return cpu / 1e9, wakeups

    def answers(self, *command):
        return subprocess.run(command, env=self.client_env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).returncode == 0

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for log in self.logs:
            log.close()


class PrivatePulse(PrivateServer):
    """A PulseAudio of our own in folder, playing into a null sink, reached by its socket only."""

    name = "PulseAudio"

    def __init__(self, folder):
        super().__init__(folder)
        own = private_folders(folder)
        # Nobody listens there: neither the server nor a client finds a bus to talk to.
        own["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(folder, "no-bus")
        socket = os.path.join(folder, "native")
        server_env = dict(os.environ, **own)
        server_env.pop("PULSE_SERVER", None)
        self.client_env = client_env(own, socket)
        self.start(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                    "--system=false", "--disallow-module-loading=false", "--log-target=stderr",
                    "-L", "module-null-sink sink_name=nullsink",
                    "-L", f"module-native-protocol-unix socket={socket} auth-anonymous=1"],
                   server_env, "pulseaudio.log")
        wait_until(lambda: self.answers("pactl", "info"), "the private PulseAudio", self)


NULL_SINK_CONF = """context.objects = [
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = "nullsink"
            node.description = "Null Output"
            media.class      = "Audio/Sink"
            audio.position   = [ FL FR ]
        }
    }
]
"""


class PrivatePipeWire(PrivateServer):
    """A PipeWire of our own as a desktop runs it: the server with a null sink, WirePlumber to
    link streams to it, and its PulseAudio service; all on a session bus of their own."""

    name = "PipeWire"

    def __init__(self, folder):
        super().__init__(folder)
        own = private_folders(folder)
        conf = os.path.join(own["XDG_CONFIG_HOME"], "pipewire", "pipewire.conf.d")
        os.makedirs(conf)
        with open(os.path.join(conf, "null-sink.conf"), "w") as out:
            out.write(NULL_SINK_CONF)
        bus = os.path.join(folder, "bus")
        own["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
        server_env = dict(os.environ, **own)
        server_env.pop("PULSE_SERVER", None)
        self.client_env = client_env(own, os.path.join(own["XDG_RUNTIME_DIR"], "pulse", "native"))
        self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + own["DBUS_SESSION_BUS_ADDRESS"]],
                   server_env, "dbus.log", plays=False)
        wait_until(lambda: os.path.exists(bus), "the private session bus", self)
        self.start(["pipewire"], server_env, "pipewire.log")
        wait_until(lambda: os.path.exists(os.path.join(own["XDG_RUNTIME_DIR"], "pipewire-0")), "PipeWire", self)
        self.start(["wireplumber"], server_env, "wireplumber.log")
        self.start(["pipewire-pulse"], server_env, "pipewire-pulse.log")
        wait_until(lambda: self.answers("pactl", "info")
                   and "nullsink" in subprocess.run(["pactl", "list", "short", "sinks"], env=self.client_env,
                                                    stdout=subprocess.PIPE, text=True).stdout,
                   "PipeWire's PulseAudio service", self)


def client_env(own, socket):
    env = dict(os.environ, **own, PULSE_SERVER="unix:" + socket, SDL_AUDIODRIVER="pulseaudio")
    # The players' own defaults are what is measured, not a setting of the shell's.
    for name in ("PULSE_LATENCY_MSEC", "PULSE_SINK", "PULSE_PROP", "PIPEWIRE_LATENCY", "PIPEWIRE_REMOTE"):
        env.pop(name, None)
    return env


class StreamWatch:
    """`pactl subscribe`, each line stamped as it comes by a thread that does nothing else."""

    def __init__(self, env):
        self.lines = []
        self.lock = threading.Lock()
        self.process = subprocess.Popen(["pactl", "subscribe"], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        bufsize=1)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        # Subscribed once a client that comes and goes is seen.
        deadline = time.monotonic() + READY_LIMIT
        while not any("on client" in line for _, line in self._since(0)):
            if time.monotonic() > deadline:
                self.stop()
                raise SystemExit("pactl subscribe reports nothing")
            subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL)
            time.sleep(0.1)

    def _read(self):
        for line in iter(self.process.stdout.readline, ""):
            stamp = time.monotonic()
            with self.lock:
                self.lines.append((stamp, line))

    def _since(self, mark):
        with self.lock:
            return self.lines[mark:]

    def mark(self):
        with self.lock:
            return len(self.lines)

    def stream_opened(self, mark):
        """When the first playback stream since mark appeared on the server, or None."""
        for stamp, line in self._since(mark):
            if "'new' on sink-input" in line:
                return stamp
        return None

    def stop(self):
        self.process.terminate()
        self.process.wait()


def run_once(argv, server, watch):
    mark = watch.mark()
    server_cpu, server_wakeups = server.usage()
    start = time.monotonic()
    child = subprocess.Popen(argv, env=server.client_env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit(f"{argv[0]} failed ({code}): {err.strip()}")
    # The stream's last events, and the server's work on the player's leaving, come within
    # milliseconds of its end.
    time.sleep(0.1)
    opened = watch.stream_opened(mark)
    if opened is None:
        raise SystemExit(f"{argv[0]} opened no stream on the server")
    server_cpu_after, server_wakeups_after = server.usage()
    return {
        "wall": wall,
        "cpu": usage.ru_utime + usage.ru_stime,
        "server": server_cpu_after - server_cpu,
        "wakeups": usage.ru_nvcsw,
        "server_wakeups": server_wakeups_after - server_wakeups,
        "opened": opened - start,
    }


def median(values):
    return statistics.median(values)


def p99(values):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(0.99 * len(ordered)) - 1)]


def sound_seconds(path):
    import wave
    with wave.open(path) as sound:
        return sound.getnframes() / sound.getframerate()


def measure(server, names, argv, files, args):
    watch = StreamWatch(server.client_env)
    try:
        results = {(name, kind): [] for name in names for kind in files}
        load_before = load_average()
        for round_index in range(max(args.long_runs, args.short_runs)):
            order = names[round_index % len(names):] + names[:round_index % len(names)]
            for kind, runs in (("long", args.long_runs), ("short", args.short_runs)):
                if round_index >= runs:
                    continue
                for name in order:
                    results[(name, kind)].append(run_once(argv(name, kind), server, watch))
        return results, load_before, load_average()
    finally:
        watch.stop()


def report(server_name, peer, names, results, seconds, loads, args):
    print(f"on a private {server_name} (null sink), {args.long_runs} runs of a {seconds['long']:.0f} s file and "
          f"{args.short_runs} of a {seconds['short']:.2f} s chime per player; {loads[0]} at the start, "
          f"{loads[1]} at the end")
    width = 12
    print(f"{'':44}" + "".join(f"{name:>{width}}" for name in names) + f"   whx3/{peer}")

    def row(label, values, unit_format, goal=None):
        line = f"  {label:42}" + "".join(f"{unit_format(values[name]):>{width}}" for name in names)
        if values[peer] > 0:
            ratio = values["whx3"] / values[peer]
            line += f"   {ratio:5.2f}x"
            if goal is not None:
                line += f"  (goal <= {goal}x: {'met' if ratio <= goal else 'NOT met'})"
        print(line)

    def per_sound_second(kind, field, reduce):
        return {name: reduce([r[field] / seconds[kind] for r in results[(name, kind)]]) for name in names}

    def plain(kind, field, reduce):
        return {name: reduce([r[field] for r in results[(name, kind)]]) for name in names}

    ms = lambda value: f"{1000 * value:.2f} ms"  # noqa: E731
    print(f"long file, {seconds['long']:.0f} s:")
    row("player CPU per s of sound, median", per_sound_second("long", "cpu", median), ms, goal=2)
    row("player CPU per s of sound, p99", per_sound_second("long", "cpu", p99), ms, goal=2)
    row("server CPU per s of sound, median", per_sound_second("long", "server", median), ms)
    both = {name: median([(r["cpu"] + r["server"]) / seconds["long"] for r in results[(name, "long")]])
            for name in names}
    row("player + server per s of sound, median", both, ms)
    row("player wake-ups per s of sound, median", per_sound_second("long", "wakeups", median),
        lambda v: f"{v:.1f}")
    row("server wake-ups per s of sound, median", per_sound_second("long", "server_wakeups", median),
        lambda v: f"{v:.1f}")
    row("wall time, median", plain("long", "wall", median), lambda v: f"{v:.2f} s")
    print("stream opening, from spawn (every run):")
    openings = {name: [r["opened"] for kind in ("long", "short") for r in results[(name, kind)]] for name in names}
    row("median", {name: median(v) for name, v in openings.items()}, lambda v: f"{1000 * v:.1f} ms", goal=1.5)
    row("p99", {name: p99(v) for name, v in openings.items()}, lambda v: f"{1000 * v:.1f} ms", goal=1.5)
    print(f"short file, {seconds['short']:.2f} s, a whole run:")
    row("CPU, median", plain("short", "cpu", median), lambda v: f"{1000 * v:.1f} ms")
    row("server CPU, median", plain("short", "server", median), lambda v: f"{1000 * v:.1f} ms")
    row("wall time, median", plain("short", "wall", median), lambda v: f"{v:.2f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("whx3")
    parser.add_argument("--baseline", help="another build's whx3, run in the same rounds")
    parser.add_argument("--long-runs", type=int, default=5, help="runs of the long file per player")
    parser.add_argument("--short-runs", type=int, default=20, help="runs of the chime per player")
    parser.add_argument("--long-seconds", type=float, default=60.0)
    parser.add_argument("--pipewire", action="store_true",
                        help="then the same on a private PipeWire, beside paplay and pw-play")
    args = parser.parse_args()
    needed = ["pulseaudio", "pactl", "paplay"]
    if args.pipewire:
        needed += ["pipewire", "wireplumber", "pipewire-pulse", "pw-play", "dbus-daemon"]
    for tool in needed:
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is not installed (Debian: pulseaudio, pulseaudio-utils; for --pipewire "
                             "also pipewire, pipewire-bin, wireplumber, pipewire-pulse, dbus-daemon)")

    whx3 = os.path.abspath(args.whx3)
    players = {"whx3": whx3}
    if args.baseline:
        players["baseline"] = os.path.abspath(args.baseline)
    tokens = {name: player_token(path) for name, path in players.items()}

    with tempfile.TemporaryDirectory(prefix="bench-whx3-pulse-") as work:
        long_file = os.path.join(work, "long.wav")
        write_tone(long_file, args.long_seconds)
        chime = os.path.join(os.path.dirname(whx3), "ding.wav")
        if not os.path.exists(chime):
            chime = os.path.join(work, "short.wav")
            write_tone(chime, 0.6, channels=1)
        files = {"long": long_file, "short": chime}
        seconds = {kind: sound_seconds(path) for kind, path in files.items()}

        def argv(player, kind):
            if player in ("paplay", "pw-play"):
                return [player, files[kind]]
            return [players[player], files[kind] + "::" + tokens[player]]

        print(f"whx3 {whx3}" + (f", baseline {players['baseline']}" if args.baseline else ""))
        kinds = [(PrivatePulse, ["paplay"])]
        if args.pipewire:
            kinds.append((PrivatePipeWire, ["paplay", "pw-play"]))
        for server_kind, peers in kinds:
            names = list(players) + peers
            server = server_kind(os.path.join(work, server_kind.name))
            try:
                results, *loads = measure(server, names, argv, files, args)
            finally:
                server.stop()
            report(server_kind.name, "paplay", names, results, seconds, loads, args)


if __name__ == "__main__":
    main()
