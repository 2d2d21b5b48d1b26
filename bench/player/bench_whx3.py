#!/usr/bin/env python3
"""Times whole whx3 runs, the way sentrel uses it: one process per sound.

Run it through the build:  cmake --build build --target bench_whx3
or by hand:                 python3 bench/player/bench_whx3.py build/bin/whx3 [runs]
                                [--baseline OTHER_BUILD/bin/whx3] [--floor build/bench/player/whx3_load_floor]

It is not part of ctest: its figures depend on the machine. The kinds of run below take turns,
one run of each per round, so a machine that is busier for a while weighs on all of them alike.
Reported, as medians, with the load average:
  real time   a one-second sound on SDL's disk driver at its real pace, the driver's output
              going to /dev/null: wall time
              (should be 1.0-1.1 s), CPU time user+system and its share of the wall time;
  fixed cost  the same file with SDL_DISKAUDIODELAY=0, so playing costs no waiting:
              start, decode, play and exit;
  memory      peak resident set of each kind of run, and of a one-minute file played
              flat out, which shows that the file is streamed rather than held whole;
  beside play the same file played by whx3, by sox's play and by ALSA's aplay, all on ALSA's
              "null" device (no sound card needed, takes samples as fast as they come; whx3
              reaches it through SDL's ALSA driver, the others through their own): CPU time and
              the ratios, for the record. Each peer is left out when it is not installed.
  floor       with --floor: a program that only loads the libraries whx3 loads and exits; most
              of whx3's CPU is this, and no change inside whx3 can go below it.
With --baseline, every kind of run is also made with that other whx3, in the same rounds, and
the two are printed side by side.
"""

import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave

TOKEN_HEADER = "wardkeep_config.h"


def player_token(whx3):
    """The token compiled into this build, read from the generated header beside it."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(whx3)))
    with open(os.path.join(build, "generated", TOKEN_HEADER)) as header:
        for line in header:
            if line.startswith("#define WARDKEEP_PLAYER_TOKEN"):
                return line.split('"')[1]
    raise SystemExit("no player token in " + TOKEN_HEADER)


def write_tone(path, seconds, rate=44100, channels=2):
    frames = int(seconds * rate)
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        block = []
        for i in range(frames):
            value = int(12000 * math.sin(2 * math.pi * 660 * i / rate))
            block.append(struct.pack("<h", value) * channels)
            if len(block) == 4096:
                out.writeframes(b"".join(block))
                block = []
        out.writeframes(b"".join(block))


def run_once(argv, env):
    start = time.monotonic()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit(f"{argv[0]} failed ({code}): {err.strip()}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def measure_interleaved(cases, runs):
    """cases: {key: (argv, env)}. One run of each case per round; medians per case."""
    results = {key: [] for key in cases}
    for _ in range(runs):
        for key, (argv, env) in cases.items():
            results[key].append(run_once(argv, env))
    medians = {}
    for key, rows in results.items():
        medians[key] = tuple(statistics.median(r[i] for r in rows) for i in range(3))
    return medians


def load_average():
    return "load average " + ", ".join(f"{x:.2f}" for x in os.getloadavg())


def main():
    args = sys.argv[1:]
    options = {}
    for option in ("--baseline", "--floor"):
        if option in args:
            at = args.index(option)
            options[option] = os.path.abspath(args[at + 1])
            del args[at:at + 2]
    baseline = options.get("--baseline")
    floor = options.get("--floor")
    if not args:
        raise SystemExit(__doc__)
    whx3 = os.path.abspath(args[0])
    runs = int(args[1]) if len(args) > 1 else 15
    players = {"whx3": (whx3, player_token(whx3))}
    if baseline:
        players["baseline"] = (baseline, player_token(baseline))
    play = shutil.which("play")
    aplay = shutil.which("aplay")

    with tempfile.TemporaryDirectory(prefix="bench-whx3-") as work:
        one_second = os.path.join(work, "one second.wav")
        one_minute = os.path.join(work, "one minute.wav")
        write_tone(one_second, 1.0)
        write_tone(one_minute, 60.0)
        # The disk driver stands in for a sound card. Its output goes to /dev/null: writing a
        # file, and the file system's flushing when the next run truncates it, are this stand-in's
        # costs, not the player's, and would be as large as the player's own.
        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.devnull)
        env.pop("SDL_DISKAUDIODELAY", None)
        flat_out = dict(env, SDL_DISKAUDIODELAY="0")
        # The same null device for both players; SDL and sox each read AUDIODEV for the ALSA
        # device name.
        alsa_null = dict(os.environ, AUDIODEV="null")
        whx3_null = dict(alsa_null, SDL_AUDIODRIVER="alsa")
        play_null = dict(alsa_null, AUDIODRIVER="alsa")

        cases = {}
        for name, (path, token) in players.items():
            cases[(name, "real")] = ([path, one_second + "::" + token], env)
            cases[(name, "fixed")] = ([path, one_second + "::" + token], flat_out)
            cases[(name, "minute")] = ([path, one_minute + "::" + token], flat_out)
            if play or aplay:
                cases[(name, "null")] = ([path, one_second + "::" + token], whx3_null)
        if play:
            cases[("play", "null")] = ([play, "-q", one_second], play_null)
        if aplay:
            cases[("aplay", "null")] = ([aplay, "-q", "-D", "null", one_second], alsa_null)
        if floor:
            cases[("floor", "")] = ([floor], env)

        before = load_average()
        results = measure_interleaved(cases, runs)
        print(f"whx3 {whx3}, {runs} rounds, medians; {before} at the start, {load_average()} at the end")
        for name, (path, _) in players.items():
            if name != "whx3":
                print(f"baseline {path}")
            label = "" if len(players) == 1 else f"[{name}] "
            wall, cpu, rss = results[(name, "real")]
            print(f"  {label}real time, 1 s sound : wall {wall:.3f} s (end {1000 * (wall - 1.0):+.0f} ms), "
                  f"CPU {1000 * cpu:.1f} ms = {100 * cpu / wall:.2f} % of wall, peak RSS {rss / 1024:.1f} MiB")
            wall, cpu, rss = results[(name, "fixed")]
            print(f"  {label}fixed cost, 1 s sound: wall {1000 * wall:.1f} ms, CPU {1000 * cpu:.1f} ms, "
                  f"peak RSS {rss / 1024:.1f} MiB")
            wall, cpu, rss = results[(name, "minute")]
            print(f"  {label}flat out, 60 s sound : wall {1000 * wall:.1f} ms, CPU {1000 * cpu:.1f} ms, "
                  f"peak RSS {rss / 1024:.1f} MiB")
        if floor:
            floor_cpu = results[("floor", "")][1]
            print(f"  floor, loading the same libraries and exiting: CPU {1000 * floor_cpu:.1f} ms", end="")
            for name in players:
                cpu = results[(name, "real")][1]
                print(f"; {name} real time {1000 * (cpu - floor_cpu):+.1f} ms above it", end="")
            print()
        for peer, package in (("play", "sox's play"), ("aplay", "ALSA's aplay")):
            if (peer, "null") not in cases:
                print(f"  beside {peer}: left out, {package} is not installed")
                continue
            peer_cpu = results[(peer, "null")][1]
            print(f"  beside {peer}, 1 s sound on ALSA null: {peer} CPU {1000 * peer_cpu:.1f} ms", end="")
            for name in players:
                cpu = results[(name, "null")][1]
                print(f"; {name} {1000 * cpu:.1f} ms = {cpu / peer_cpu:.2f}x {peer}", end="")
            print()


if __name__ == "__main__":
    main()
