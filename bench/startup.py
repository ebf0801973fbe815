#!/usr/bin/env python3
"""Start-up of two raycurtain builds, alternated in one run.

Times `raycurtain info` and a short video-only `raycurtain transition`
(H.264 clips in, .mkv out) for an old and a new executable, alternating
A B B A in every round so that both see the same machine at the same moment,
and prints the median of the per-round ratios (new / old) with their range,
plus the peak resident memory (VmHWM) of `info` for each.

    bench/startup.py --old PATH --new PATH [--rounds N] [--frames N]

Each executable finds its own effect module (installed or built beside it).
Exit code 0, or 1 when a command fails.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, cwd):
    """Wall seconds and peak resident KiB of one command (its own process)."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            err.seek(0)
            text = err.read().decode(errors="replace").strip()
            sys.exit(f"startup.py: {' '.join(argv)} failed ({proc.returncode}): {text}")
    return wall, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--old", required=True, help="the executable before the change")
    parser.add_argument("--new", required=True, help="the executable after it")
    parser.add_argument("--rounds", type=int, default=9, help="rounds of A B B A (9)")
    parser.add_argument("--frames", type=int, default=12, help="frames of the transition (12)")
    args = parser.parse_args()
    if args.rounds < 1 or args.frames < 2:
        sys.exit("startup.py: --rounds must be at least 1 and --frames at least 2")

    with tempfile.TemporaryDirectory(prefix="raycurtain-startup-") as work:
        for name, source in (("a.mp4", "testsrc"), ("b.mp4", "testsrc2")):
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                            f"{source}=s=320x180:r=24:d=1", "-c:v", "libx264", name], cwd=work, check=True)
        commands = {
            "info": ["info"],
            f"transition ({args.frames} frames)": ["transition", "-a", "a.mp4", "-b", "b.mp4", "-o", "out.mkv",
                                                    "--frames", str(args.frames), "-q", "-y"],
        }
        sides = {"old": os.path.abspath(args.old), "new": os.path.abspath(args.new)}
        for label, tail in commands.items():
            for exe in sides.values():  # warm the page cache once
                run([exe] + tail, work)
            times = {side: [] for side in sides}
            peaks = {side: [] for side in sides}
            ratios = []
            for _ in range(args.rounds):
                got = {side: [] for side in sides}
                for side in ("old", "new", "new", "old"):
                    wall, peak = run([sides[side]] + tail, work)
                    got[side].append(wall)
                    peaks[side].append(peak)
                for side in sides:
                    times[side] += got[side]
                ratios.append(sum(got["new"]) / sum(got["old"]))
            print(f"{label}: new / old = {statistics.median(ratios):.3f} "
                  f"(range {min(ratios):.3f}-{max(ratios):.3f}, {args.rounds} rounds of A B B A); "
                  f"median old {statistics.median(times['old']) * 1000:.0f} ms, "
                  f"new {statistics.median(times['new']) * 1000:.0f} ms")
            if label == "info":
                print(f"info VmHWM: old {statistics.median(peaks['old']) / 1024:.1f} MiB, "
                      f"new {statistics.median(peaks['new']) / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
