#!/usr/bin/env bash
# Coverage of the fuzz targets: builds them with source-based coverage
# (preset "fuzz-coverage"), replays each target's corpus (the one grown by
# the last .ci/fuzz.sh run when there is one, else the seeds) and prints
# line and function coverage of the parts the fuzzers are meant to reach:
# the pool, iteration and area sampling of the stand-in host, and the
# tool's image readers and command-line parsers.
#
#   bash fuzz/coverage.sh            # after .ci/fuzz.sh, or on the seeds alone
# Output: build/fuzz-coverage/report.txt (also printed).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${FUZZ_JOBS:-6}"
for tool in clang++-14 llvm-profdata-14 llvm-cov-14; do
  command -v "$tool" >/dev/null || { echo "coverage: needs $tool (Debian packages clang-14 and llvm-14)" >&2; exit 1; }
done
cmake --preset fuzz-coverage >/dev/null
cmake --build --preset fuzz-coverage -j "$jobs"
out="$root/build/fuzz-coverage"
bins=()
rm -f "$out"/*.profraw
for target in fuzz_main_entry fuzz_effect_render fuzz_property_list fuzz_image_load fuzz_command_line; do
  bin="$out/fuzz/$target"
  [[ -x "$bin" ]] || continue
  corpus="$root/build/fuzz/runs/$target/corpus"
  [[ -d "$corpus" ]] || corpus="$root/fuzz/corpus/$target"
  [[ -d "$corpus" ]] || continue
  # -runs=0 replays the corpus once; limits as in .ci/fuzz.sh.
  LLVM_PROFILE_FILE="$out/$target.profraw" ASAN_OPTIONS="detect_leaks=0" TMPDIR="$out" \
    "$bin" -runs=0 -rss_limit_mb=2048 "$corpus" >"$out/$target.replay.log" 2>&1 || true
  bins+=(-object "$bin")
done
llvm-profdata-14 merge -sparse "$out"/*.profraw -o "$out/all.profdata"
files=(standin/src/thread_pool.cpp standin/src/iteration.cpp standin/src/sample_area.cpp
       standin/src/sample_subpixel.cpp tools/media/image_io.cpp tools/media/image_codec.cpp
       tools/media/image_formats.cpp
       tools/edit/effect_options.cpp tools/edit/keyframes.cpp)
# The first -object is positional for llvm-cov.
first="${bins[1]}"
llvm-cov-14 report "$first" "${bins[@]:2}" -instr-profile="$out/all.profdata" \
  "${files[@]/#/$root/}" | tee "$out/report.txt"
