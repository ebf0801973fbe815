#!/usr/bin/env bash
# The bench command: our renders beside the copy floor (zt_bench), then every
# ratio we track from zt_paired, which alternates both sides of a ratio frame
# by frame in one process (ours against libavfilter's xfade on the same
# frames and thread counts, high against draft, 16 against 8 bit, all cores
# against one), and the targets as met or MISS.
#
#   bench/bench.sh [--bench PATH] [--repetitions N] [--min-time S] [--quick]
#                  [--rounds N] [--no-paired] [--instructions] [--end-to-end]
#                  [--json FILE]
#
#   --bench PATH      the zt_bench executable (default: build/release, then
#                     build/ci, then any build/*/bench/zt_bench); zt_paired is
#                     taken from the same folder
#   --repetitions N   repetitions of every zt_bench measurement; medians (3)
#   --min-time S      minimum time per zt_bench measurement, seconds (0.3)
#   --quick           only the cases the ratios need
#   --rounds N        paired rounds per ratio (15)
#   --no-paired       skip zt_paired (no ratios)
#   --instructions    slow: also count instructions per pixel of one 8-bit
#                     Round forward render under callgrind, at 50 % and at 1 %
#                     (where nearly every pixel is a ray pixel)
#   --end-to-end      slow: also time `raycurtain transition` against ffmpeg's
#                     xfade on the same job, alternated (bench/end_to_end.sh)
#   --json FILE       keep zt_bench's raw results
#
# Needs python3 (the report); valgrind for --instructions. Exit code 0, or 1
# when a tool fails or is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
bench=""
reps=3
min_time=0.3
quick=0
paired=1
rounds=15
instructions=0
end_to_end=0
keep_json=""

die() { echo "bench.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --bench) [ $# -ge 2 ] || die "--bench needs a path"; bench=$2; shift 2 ;;
    --repetitions) [ $# -ge 2 ] || die "--repetitions needs a number"; reps=$2; shift 2 ;;
    --min-time) [ $# -ge 2 ] || die "--min-time needs seconds"; min_time=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    --rounds) [ $# -ge 2 ] || die "--rounds needs a number"; rounds=$2; shift 2 ;;
    --no-paired) paired=0; shift ;;
    --instructions) instructions=1; shift ;;
    --end-to-end) end_to_end=1; shift ;;
    --json) [ $# -ge 2 ] || die "--json needs a file"; keep_json=$2; shift 2 ;;
    -h|--help) sed -n '2,28p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option: $1 (see --help)" ;;
  esac
done
[[ "$reps" =~ ^[1-9][0-9]*$ ]] || die "--repetitions must be a positive whole number"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "--rounds must be a positive whole number"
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

# Ratios: both sides alternately in one process (separate runs of one frame
# differ by up to 2x on a shared machine).
paired_bin="$(dirname "$bench")/zt_paired"
: >"$work/paired.txt"
if [ "$paired" = 1 ]; then
  [ -x "$paired_bin" ] || die "no zt_paired beside $bench (it needs libavfilter-dev and libavutil-dev)"
  paired_args=(--rounds="$rounds")
  [ "$quick" = 1 ] && paired_args+=(--quick)
  "$paired_bin" "${paired_args[@]}" >"$work/paired.txt" 2>"$work/paired.err" \
    || { cat "$work/paired.err" >&2; die "zt_paired failed"; }
fi

# Instructions per pixel: one full render minus one of a 0x0 extent (same
# module load, layer and setup), divided by the pixels.
: >"$work/instr.txt"
if [ "$instructions" = 1 ]; then
  command -v valgrind >/dev/null || die "valgrind is needed for --instructions (apt-get install valgrind)"
  for completion in 50 1; do
    for mode in full empty; do
      request="round,forward,8,$completion,draft,1"
      [ "$mode" = empty ] && request+=",empty"
      valgrind --tool=callgrind --callgrind-out-file="$work/cg.$mode" "$bench" --render-once="$request" \
        >"$work/cg.$mode.log" 2>&1 || { tail -5 "$work/cg.$mode.log" >&2; die "callgrind run failed"; }
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/cg.$mode.log" | tail -1 | sed "s/^/$completion-$mode /" >>"$work/instr.txt"
    done
  done
fi

# The whole job, alternated command by command (the tool beside zt_bench's
# build folder).
: >"$work/end_to_end.txt"
if [ "$end_to_end" = 1 ]; then
  build_dir=$(dirname "$(dirname "$bench")")
  "$here/end_to_end.sh" --raycurtain "$build_dir/tools/raycurtain/raycurtain" --module "$build_dir/module/ZTRaycurtain.so" \
    >"$work/end_to_end.txt" 2>"$work/end_to_end.err" || { cat "$work/end_to_end.err" >&2; die "end_to_end.sh failed"; }
fi

python3 - "$work/ours.json" "$work/paired.txt" "$work/instr.txt" "$cores" "$work/end_to_end.txt" <<'EOF'
import json, sys

ours_path, paired_path, instr_path, cores = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
whole = open(sys.argv[5]).read()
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
results = []  # (label, value, limit, ok, sign)
def check(label, value, limit, higher_is_better):
    ok = value is not None and (value >= limit if higher_is_better else value <= limit)
    results.append((label, value, limit, ok, ">=" if higher_is_better else "<="))

print()
print("Floor: render time / copy time, Round forward 8-bit 50 %")
for t in threads:
    r, c = fps(f"{key}/threads:{t}"), fps(f"Copy/8bit/threads:{t}")
    if r and c:
        print(f"  t={t:<3d} {c / r:8.1f}x the copy")

counts = dict(line.split() for line in open(instr_path))
if counts:
    print()
    print("Instructions per pixel, Round forward 8-bit draft, 1 thread (callgrind, minus a 0x0 extent)")
    for completion, label in (("50", "at 50 %"), ("1", "at 1 % (nearly every pixel a ray pixel)")):
        per_pixel = (int(counts[f"{completion}-full"]) - int(counts[f"{completion}-empty"])) / (1920 * 1080)
        print(f"  {label:42s} {per_pixel:7.1f}")
        if completion == "1":
            check("ray pixel instructions (1 %)", per_pixel, 170, False)

paired = open(paired_path).read()
if paired:
    print()
    print(paired.split("\nTargets")[0].rstrip())
if whole:
    print()
    print(whole.split("\nTargets")[0].rstrip())
print()
print("Targets (measured / target)")
for label, value, limit, ok, sign in results:
    shown = f"{value:6.1f}" if value is not None else "     -"
    print(f"  {'met ' if ok else 'MISS'} {label:60s} {shown} / {sign} {limit}")
for text in (paired, whole):
    if "\nTargets" in text:
        print("\n".join(text.split("\nTargets")[1].splitlines()[1:]))
EOF
