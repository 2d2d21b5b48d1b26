#!/usr/bin/env python3
"""Times whole whx3 runs on a real-time sound server, beside paplay on the same files and server.

Run it through the build:  cmake --build build --target bench_whx3_pulse
or by hand:                 python3 bench/player/bench_whx3_pulse.py build/bin/whx3
                                [--long-runs 5] [--short-runs 20] [--long-seconds 60]
                                [--baseline OTHER_BUILD/bin/whx3]

It is not part of ctest: its figures depend on the machine. It starts a PulseAudio of its own
(a null sink, no bus, its own folders, ended by its own PID), so nothing of the desktop's is
touched and nothing is heard. The players take turns, one run of each per round and in a
different order every round, so a machine that is busier for a while, or the null sink's own
two-second cycle when idle, weighs on all of them alike. Reported, with the load average:
  CPU per second of sound   user+system time of the player over a long file (60 s by default),
                            divided by its length; the same for the server's threads while that
                            player ran, since the server works for its clients; and the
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


class PrivatePulse:
    """A PulseAudio of our own in folder, playing into a null sink, reached by its socket only."""

    def __init__(self, folder):
        self.folder = folder
        home = os.path.join(folder, "home")
        config = os.path.join(folder, "config")
        runtime = os.path.join(folder, "runtime")
        os.mkdir(folder, 0o700)
        os.mkdir(home)
        os.mkdir(config)
        os.mkdir(runtime, 0o700)
        self.socket = os.path.join(folder, "native")
        own = {
            "HOME": home,
            "XDG_CONFIG_HOME": config,
            "XDG_RUNTIME_DIR": runtime,
            # Nobody listens there: neither the server nor a client finds a bus to talk to.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(folder, "no-bus"),
        }
        server_env = dict(os.environ, **own)
        server_env.pop("PULSE_SERVER", None)
        self.client_env = dict(os.environ, **own, PULSE_SERVER="unix:" + self.socket,
                               SDL_AUDIODRIVER="pulseaudio")
        # The players' own defaults are what is measured, not a setting of the shell's.
        for name in ("PULSE_LATENCY_MSEC", "PULSE_SINK", "PULSE_PROP", "SDL_AUDIO_SAMPLES"):
            self.client_env.pop(name, None)
        self.log = open(os.path.join(folder, "pulseaudio.log"), "wb")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--system=false", "--disallow-module-loading=false", "--log-target=stderr",
             "-L", "module-null-sink sink_name=nullsink",
             "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1"],
            env=server_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + READY_LIMIT
        while subprocess.run(["pactl", "info"], env=self.client_env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise SystemExit("the private PulseAudio did not start; see its log in " + folder)
            time.sleep(0.1)

    def usage(self):
        """CPU seconds and wake-ups (voluntary context switches) of all the server's threads so
        far: the null sink renders on a thread of its own."""
        cpu = 0
        wakeups = 0
        task_dir = f"/proc/{self.process.pid}/task"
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

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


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


def run_once(argv, pulse, watch):
    mark = watch.mark()
    server_cpu, server_wakeups = pulse.usage()
    start = time.monotonic()
    child = subprocess.Popen(argv, env=pulse.client_env, stdin=subprocess.DEVNULL,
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
    server_cpu_after, server_wakeups_after = pulse.usage()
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("whx3")
    parser.add_argument("--baseline", help="another build's whx3, run in the same rounds")
    parser.add_argument("--long-runs", type=int, default=5, help="runs of the long file per player")
    parser.add_argument("--short-runs", type=int, default=20, help="runs of the chime per player")
    parser.add_argument("--long-seconds", type=float, default=60.0)
    args = parser.parse_args()
    for tool in ("pulseaudio", "pactl", "paplay"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is not installed (Debian: pulseaudio, pulseaudio-utils)")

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
            if player == "paplay":
                return ["paplay", files[kind]]
            return [players[player], files[kind] + "::" + tokens[player]]

        names = list(players) + ["paplay"]
        pulse = PrivatePulse(os.path.join(work, "pulse"))
        try:
            watch = StreamWatch(pulse.client_env)
            try:
                results = {(name, kind): [] for name in names for kind in files}
                load_before = load_average()
                rounds = max(args.long_runs, args.short_runs)
                for round_index in range(rounds):
                    order = names[round_index % len(names):] + names[:round_index % len(names)]
                    for kind, runs in (("long", args.long_runs), ("short", args.short_runs)):
                        if round_index >= runs:
                            continue
                        for name in order:
                            results[(name, kind)].append(run_once(argv(name, kind), pulse, watch))
                load_after = load_average()
            finally:
                watch.stop()
        finally:
            pulse.stop()

    print(f"whx3 {whx3} on a private PulseAudio (null sink), beside paplay")
    if args.baseline:
        print(f"baseline {players['baseline']}")
    print(f"{args.long_runs} runs of a {seconds['long']:.0f} s file and {args.short_runs} of a "
          f"{seconds['short']:.2f} s chime per player; {load_before} at the start, {load_after} at the end")
    width = 12
    print(f"{'':44}" + "".join(f"{name:>{width}}" for name in names) + "   whx3/paplay")

    def row(label, values, unit_format, goal=None):
        line = f"  {label:42}" + "".join(f"{unit_format(values[name]):>{width}}" for name in names)
        if values["paplay"] > 0:
            ratio = values["whx3"] / values["paplay"]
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
    openings = {name: [r["opened"] for kind in files for r in results[(name, kind)]] for name in names}
    row("median", {name: median(v) for name, v in openings.items()}, lambda v: f"{1000 * v:.1f} ms", goal=1.5)
    row("p99", {name: p99(v) for name, v in openings.items()}, lambda v: f"{1000 * v:.1f} ms", goal=1.5)
    print(f"short file, {seconds['short']:.2f} s, a whole run:")
    row("CPU, median", plain("short", "cpu", median), lambda v: f"{1000 * v:.1f} ms")
    row("server CPU, median", plain("short", "server", median), lambda v: f"{1000 * v:.1f} ms")
    row("wall time, median", plain("short", "wall", median), lambda v: f"{v:.2f} s")


if __name__ == "__main__":
    main()
