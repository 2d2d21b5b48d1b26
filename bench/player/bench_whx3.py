#!/usr/bin/env python3
"""Times whole whx3 runs, the way sentrel uses it: one process per sound.

Run it through the build:  cmake --build build --target bench_whx3
or by hand:                 python3 bench/player/bench_whx3.py build/bin/whx3 [runs]

It is not part of ctest: its figures depend on the machine. Reported, as medians:
  real time   a one-second sound on SDL's disk driver at its real pace: wall time
              (should be 1.0-1.1 s), CPU time user+system and its share of the wall time;
  fixed cost  the same file with SDL_DISKAUDIODELAY=0, so playing costs no waiting:
              start, decode, play and exit;
  memory      peak resident set of each kind of run, and of a one-minute file played
              flat out, which shows that the file is streamed rather than held whole.
"""

import math
import os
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


def run_once(whx3, sound, token, env):
    start = time.monotonic()
    child = subprocess.Popen([whx3, sound + "::" + token], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"whx3 failed ({child.returncode}): {err.strip()}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def measure(whx3, sound, token, env, runs):
    results = [run_once(whx3, sound, token, env) for _ in range(runs)]
    wall = statistics.median(r[0] for r in results)
    cpu = statistics.median(r[1] for r in results)
    rss = statistics.median(r[2] for r in results)
    return wall, cpu, rss


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    whx3 = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    token = player_token(whx3)

    with tempfile.TemporaryDirectory(prefix="bench-whx3-") as work:
        one_second = os.path.join(work, "one second.wav")
        one_minute = os.path.join(work, "one minute.wav")
        write_tone(one_second, 1.0)
        write_tone(one_minute, 60.0)
        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(work, "device.raw"))
        env.pop("SDL_DISKAUDIODELAY", None)
        flat_out = dict(env, SDL_DISKAUDIODELAY="0")

        print(f"whx3 {whx3}, {runs} runs each, medians")
        wall, cpu, rss = measure(whx3, one_second, token, env, runs)
        print(f"  real time, 1 s sound : wall {wall:.3f} s (end {1000 * (wall - 1.0):+.0f} ms), "
              f"CPU {1000 * cpu:.1f} ms = {100 * cpu / wall:.2f} % of wall, peak RSS {rss / 1024:.1f} MiB")
        wall, cpu, rss = measure(whx3, one_second, token, flat_out, runs)
        print(f"  fixed cost, 1 s sound: wall {1000 * wall:.1f} ms, CPU {1000 * cpu:.1f} ms, "
              f"peak RSS {rss / 1024:.1f} MiB")
        wall, cpu, rss = measure(whx3, one_minute, token, flat_out, runs)
        print(f"  flat out, 60 s sound : wall {1000 * wall:.1f} ms, CPU {1000 * cpu:.1f} ms, "
              f"peak RSS {rss / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
