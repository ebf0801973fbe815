#!/usr/bin/env bash
# The bench command: one run that sets our renders beside the copy floor and
# a peer filter, with the ratios we track.
#
#   bench/bench.sh [--bench PATH] [--repetitions N] [--min-time S] [--quick]
#                  [--no-peer] [--instructions] [--json FILE]
#
#   --bench PATH      the zt_bench executable (default: build/release, then
#                     build/ci, then any build/*/bench/zt_bench)
#   --repetitions N   repetitions of every measurement; medians are printed (3)
#   --min-time S      minimum time per zt_bench measurement, seconds (0.3)
#   --quick           only the cases the ratios need
#   --no-peer         skip the ffmpeg comparison
#   --instructions    slow: also count instructions per pixel of one 8-bit
#                     Round forward render at 50 % under callgrind
#   --json FILE       keep zt_bench's raw results
#
# Needs python3 (the report) and, for the peer, ffmpeg; valgrind for
# --instructions. Exit code 0, or 1 when a tool fails or is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
bench=""
reps=3
min_time=0.3
quick=0
peer=1
instructions=0
keep_json=""

die() { echo "bench.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --bench) [ $# -ge 2 ] || die "--bench needs a path"; bench=$2; shift 2 ;;
    --repetitions) [ $# -ge 2 ] || die "--repetitions needs a number"; reps=$2; shift 2 ;;
    --min-time) [ $# -ge 2 ] || die "--min-time needs seconds"; min_time=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    --no-peer) peer=0; shift ;;
    --instructions) instructions=1; shift ;;
    --json) [ $# -ge 2 ] || die "--json needs a file"; keep_json=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option: $1 (see --help)" ;;
  esac
done
[[ "$reps" =~ ^[1-9][0-9]*$ ]] || die "--repetitions must be a positive whole number"
[[ "$min_time" =~ ^[0-9]+(\.[0-9]+)?$ ]] || die "--min-time must be a number of seconds"

if [ -z "$bench" ]; then
  for candidate in "$root/build/release/bench/zt_bench" "$root/build/ci/bench/zt_bench" "$root"/build/*/bench/zt_bench; do
    if [ -x "$candidate" ]; then bench=$candidate; break; fi
  done
fi
[ -n "$bench" ] && [ -x "$bench" ] || die "no zt_bench found; build it: cmake --preset release && cmake --build --preset release --target zt_bench"
command -v python3 >/dev/null || die "python3 is needed for the report"

cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

filter='.'
if [ "$quick" = 1 ]; then
  filter='Render/(Round/forward/(8|16)bit/c50/draft|Doors/forward/8bit/c50/(draft|high)|Doors/forward/8bit/c50/draft|Square/forward/8bit/c50/draft)|Copy/'
fi

echo "zt_bench: $bench ($cores cores, $reps repetitions)" >&2
"$bench" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
  --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/ours.json" --benchmark_out_format=json >"$work/ours.txt" 2>&1 \
  || { cat "$work/ours.txt" >&2; die "zt_bench failed"; }
[ -n "$keep_json" ] && cp "$work/ours.json" "$keep_json"

# Peer: ffmpeg's xfade on two 1920x1080 gbrap inputs. The colour sources
# draw once and hand out the same planar RGB + alpha frame, so the graph
# converts nothing and the time is the filter's.
: >"$work/peer.txt"
if [ "$peer" = 1 ]; then
  if command -v ffmpeg >/dev/null; then
    frames=50
    for transition in circleopen horzopen rectcrop; do
      for threads in 1 0; do
        for ((rep = 0; rep < reps; rep++)); do
          log="$work/ffmpeg.log"
          graph="color=c=0x3366cc:s=1920x1080:r=25:d=2,format=gbrap[a];"
          graph+="color=c=0xcc9933:s=1920x1080:r=25:d=2,format=gbrap[b];"
          graph+="[a][b]xfade=transition=$transition:duration=2:offset=0"
          if ! ffmpeg -hide_banner -nostdin -v info -benchmark -filter_complex_threads "$threads" \
               -filter_complex "$graph" -frames:v "$frames" -f null - >"$log" 2>&1; then
            tail -5 "$log" >&2
            die "ffmpeg failed ($transition)"
          fi
          if grep -q 'auto_scale\|scaler' "$log"; then
            echo "bench.sh: warning: ffmpeg inserted a conversion for $transition" >&2
          fi
          rtime=$(sed -n 's/.*bench: utime=\([0-9.]*\)s.*rtime=\([0-9.]*\)s.*/\2/p' "$log" | tail -1)
          utime=$(sed -n 's/.*bench: utime=\([0-9.]*\)s.*/\1/p' "$log" | tail -1)
          count=$(tr '\r' '\n' <"$log" | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -1)
          [ -n "$rtime" ] && [ -n "$count" ] || die "could not read ffmpeg's -benchmark figures"
          echo "$transition $threads $count $rtime $utime" >>"$work/peer.txt"
        done
      done
    done
  else
    echo "bench.sh: ffmpeg not found; no peer comparison" >&2
  fi
fi

# Instructions per pixel: one full render minus one of a 0x0 extent (same
# module load, layer and setup), divided by the pixels.
: >"$work/instr.txt"
if [ "$instructions" = 1 ]; then
  command -v valgrind >/dev/null || die "valgrind is needed for --instructions (apt-get install valgrind)"
  for mode in full empty; do
    request="round,forward,8,50,draft,1"
    [ "$mode" = empty ] && request+=",empty"
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.$mode" "$bench" --render-once="$request" \
      >"$work/cg.$mode.log" 2>&1 || { tail -5 "$work/cg.$mode.log" >&2; die "callgrind run failed"; }
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/cg.$mode.log" | tail -1 | sed "s/^/$mode /" >>"$work/instr.txt"
  done
fi

python3 - "$work/ours.json" "$work/peer.txt" "$work/instr.txt" "$cores" <<'EOF'
import json, statistics, sys

ours_path, peer_path, instr_path, cores = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
data = json.load(open(ours_path))
median = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name", "median") != "median" and b.get("run_type") == "aggregate":
        continue
    name = b.get("run_name", b["name"]).replace("/real_time", "")
    median[name] = b
def fps(name):
    b = median.get(name)
    return b["fps"] if b else None
def nspx(name):
    b = median.get(name)
    return b["time_px_thread"] * 1e9 if b else None
threads = sorted({int(n.rsplit(":", 1)[1]) for n in median})
allc = max(threads)
def fmt(v, pattern="{:8.1f}"):
    return pattern.format(v) if v is not None else "       -"

print(f"Machine: {cores} cores. Frame 1920x1080. Medians of the repetitions.")
print()
print("Renders (frames/s; ns per pixel per thread in brackets)")
cases = sorted({n.rsplit("/threads:", 1)[0] for n in median if n.startswith("Render/")})
head = "".join(f"{'t=' + str(t):>20s}" for t in threads)
print(f"{'case':44s}{head}")
for c in cases:
    row = ""
    for t in threads:
        f, n = fps(f"{c}/threads:{t}"), nspx(f"{c}/threads:{t}")
        row += f"{fmt(f)} [{fmt(n, '{:6.1f}')}]".rjust(20) if f else " " * 20
    print(f"{c[7:]:44s}{row}")
for depth in ("8bit", "16bit"):
    row = ""
    for t in threads:
        f, n = fps(f"Copy/{depth}/threads:{t}"), nspx(f"Copy/{depth}/threads:{t}")
        row += f"{fmt(f)} [{fmt(n, '{:6.2f}')}]".rjust(20) if f else " " * 20
    print(f"{'copy floor ' + depth:44s}{row}")

key = "Render/Round/forward/8bit/c50/draft"
results = []  # (target, value, limit, ok)
def check(label, value, limit, higher_is_better):
    if value is None:
        results.append((label, None, limit, False)); return
    ok = value >= limit if higher_is_better else value <= limit
    results.append((label, value, limit, ok))

print()
print("Floor: render time / copy time, Round forward 8-bit 50 %")
for t in threads:
    r, c = fps(f"{key}/threads:{t}"), fps(f"Copy/8bit/threads:{t}")
    if r and c:
        print(f"  t={t:<3d} {c / r:8.1f}x the copy")

peer = {}
for line in open(peer_path):
    tr, th, count, rtime, utime = line.split()
    peer.setdefault((tr, int(th)), []).append(int(count) / float(rtime))
if peer:
    print()
    print("Peer: ffmpeg xfade, 1920x1080 gbrap, frames/s from -benchmark (frames / rtime)")
    pairs = [("circleopen", "Render/Round/forward/8bit/c50/draft"),
             ("horzopen", "Render/Doors/forward/8bit/c50/draft"),
             ("rectcrop", "Render/Square/forward/8bit/c50/draft")]
    for tr, ours in pairs:
        for th, t in ((1, 1), (0, allc)):
            theirs = peer.get((tr, th))
            if not theirs:
                continue
            theirs = statistics.median(theirs)
            mine = fps(f"{ours}/threads:{t}")
            label = "1 thread" if th == 1 else f"default threads vs ours at {t}"
            ratio = mine / theirs if mine else None
            print(f"  {tr:10s} {label:32s} theirs {theirs:7.1f}  ours {fmt(mine, '{:7.1f}')} ({ours[7:]})"
                  f"  ours/theirs {fmt(ratio, '{:5.2f}')}")
            if tr == "circleopen":
                check(f"Round fwd 8-bit 50 % / circleopen, {label}", ratio, 2.0, True)

print()
print("Scaling efficiency, Round forward 8-bit 50 %: fps(t) / (t x fps(1))")
one = fps(f"{key}/threads:1")
for t in threads:
    if t == 1:
        continue
    f = fps(f"{key}/threads:{t}")
    if f and one:
        eff = f / (t * one)
        print(f"  t={t:<3d} {eff:5.2f}")
        if t <= 8:
            check(f"scaling efficiency at {t} threads", eff, 0.8, True)

def time_ratios(heading, rows, limit):
    """rows: (label, faster case, slower case, target label or None); prints time slower / faster."""
    print()
    print(heading)
    for label, fast, slow, target in rows:
        a, b = fps(fast), fps(slow)
        if a and b:
            print(f"  {label} {a / b:5.2f}")
            if target:
                check(target, a / b, limit, False)

time_ratios("16-bit / 8-bit time, 50 %, draft",
            [(f"{shape:6s} {direction:7s} t={t:<3d}",
              f"Render/{shape}/{direction}/8bit/c50/draft/threads:{t}",
              f"Render/{shape}/{direction}/16bit/c50/draft/threads:{t}",
              f"16-bit / 8-bit, Round forward, t={t}" if (shape, direction) == ("Round", "forward") else None)
             for shape in ("Doors", "Round", "Square") for direction in ("forward", "reverse") for t in (1, allc)],
            1.25)
time_ratios("Doors high / draft time, 50 %",
            [(f"{direction:7s} {depth:5s} t={t:<3d}",
              f"Render/Doors/{direction}/{depth}/c50/draft/threads:{t}",
              f"Render/Doors/{direction}/{depth}/c50/high/threads:{t}",
              f"Doors high / draft, forward 8-bit, t={t}" if (direction, depth) == ("forward", "8bit") else None)
             for direction in ("forward", "reverse") for depth in ("8bit", "16bit") for t in (1, allc)],
            1.5)

counts = dict(line.split() for line in open(instr_path))
if counts:
    per_pixel = (int(counts["full"]) - int(counts["empty"])) / (1920 * 1080)
    print()
    print(f"Instructions per pixel, Round forward 8-bit 50 % draft, 1 thread (callgrind): {per_pixel:.1f}")
    check("instructions per pixel", per_pixel, 100, False)

print()
print("Targets")
for label, value, limit, ok in results:
    sign = ">=" if "efficiency" in label or "circleopen" in label else "<="
    print(f"  {'met ' if ok else 'MISS'} {label:58s} {fmt(value, '{:7.2f}')} (target {sign} {limit})")
EOF
