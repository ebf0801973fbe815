#!/usr/bin/env python3
"""Writing speed: a 48-frame 1080p transition written by raycurtain as a PNG
sequence and as .mkv (render and write, the frames encoded while the next
ones render), beside ffmpeg writing the same frames (from raw RGBA, so
ffmpeg only encodes and writes). The commands alternate in one run (ours,
ffmpeg, ours, ffmpeg, ...); each ratio is the median of the rounds' ratios,
with its spread (lowest and highest).

  bench/write_bench.py [--tool PATH] [--rounds N] [--frames N] [--size WxH]
                       [--png-compression N] [--dir DIR]

Needs ffmpeg. Exit code 0, or 1 when a command fails.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def find_tool(given):
    if given:
        return given
    for preset in ("release", "ci"):
        path = os.path.join(ROOT, "build", preset, "tools", "raycurtain", "raycurtain")
        if os.access(path, os.X_OK):
            return path
    sys.exit("write_bench.py: no raycurtain build found; give --tool")


def run(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("write_bench.py: failed (%d): %s\n%s" % (done.returncode, " ".join(argv), done.stderr))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--frames", type=int, default=48)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--png-compression", type=int)
    parser.add_argument("--dir", help="work folder (default: a fresh one under $TMPDIR, removed after)")
    args = parser.parse_args()
    tool = find_tool(args.tool)
    if shutil.which("ffmpeg") is None:
        sys.exit("write_bench.py: ffmpeg is not on PATH")
    work = args.dir or tempfile.mkdtemp(prefix="raycurtain-write-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        return bench(tool, work, args)
    finally:
        if not args.dir:
            shutil.rmtree(work, ignore_errors=True)


def bench(tool, work, args):
    w, h = args.size.split("x")
    p = lambda *names: os.path.join(work, *names)
    ff = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    # Two pictures with detail everywhere, as camera frames have.
    run(ff + ["-f", "lavfi", "-i", "testsrc2=s=%sx%s" % (w, h), "-frames:v", "1", p("a.png")])
    run(ff + ["-f", "lavfi", "-i", "mandelbrot=s=%sx%s" % (w, h), "-frames:v", "1", p("b.png")])
    transition = [tool, "transition", "-a", p("a.png"), "-b", p("b.png"), "--frames", str(args.frames),
                  "--shape", "round", "-q", "-y"]
    if args.png_compression is not None:
        transition += ["--png-compression", str(args.png_compression)]
    # The same frames for ffmpeg, raw on disk.
    os.makedirs(p("ref"), exist_ok=True)
    run(transition + ["-o", p("ref", "f_%04d.png")])
    run(ff + ["-i", p("ref", "f_%04d.png"), "-f", "rawvideo", "-pix_fmt", "rgba", p("frames.raw")])
    raw_in = ff + ["-f", "rawvideo", "-pix_fmt", "rgba", "-s", args.size, "-framerate", "24", "-i", p("frames.raw")]
    os.makedirs(p("ours"), exist_ok=True)
    os.makedirs(p("theirs"), exist_ok=True)
    pairs = [
        ("PNG sequence", transition + ["-o", p("ours", "f_%04d.png")],
         raw_in + ["-c:v", "png", "-f", "image2", p("theirs", "f_%04d.png")]),
        (".mkv (FFV1)", transition + ["-o", p("ours", "out.mkv")],
         raw_in + ["-c:v", "ffv1", "-level", "3", "-pix_fmt", "bgra", "-f", "matroska", p("theirs", "out.mkv")]),
    ]
    print("%d frames %s, %d rounds alternated (ours = render + write, ffmpeg = encode + write of the same frames)"
          % (args.frames, args.size, args.rounds))
    print("%-14s %12s %12s %18s" % ("output", "ours (s)", "ffmpeg (s)", "ours / ffmpeg"))
    for name, ours, theirs in pairs:
        times_ours, times_theirs, ratios = [], [], []
        for _ in range(args.rounds):
            a = run(ours)
            b = run(theirs)
            times_ours.append(a)
            times_theirs.append(b)
            ratios.append(a / b)
        print("%-14s %12.2f %12.2f %8.2f (%.2f-%.2f)" % (name, statistics.median(times_ours),
                                                         statistics.median(times_theirs), statistics.median(ratios),
                                                         min(ratios), max(ratios)))
    sizes = [os.path.getsize(p("ours", f)) for f in os.listdir(p("ours")) if f.endswith(".png")]
    theirs = [os.path.getsize(p("theirs", f)) for f in os.listdir(p("theirs")) if f.endswith(".png")]
    print("PNG bytes a frame: ours %.2f MB, ffmpeg %.2f MB" % (statistics.mean(sizes) / 1e6,
                                                                statistics.mean(theirs) / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
