#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets with clang-14 (preset "fuzz":
# AddressSanitizer + UndefinedBehaviorSanitizer, coverage on the code under
# test) and runs each one for FUZZ_SECONDS (default 40; the image reader
# three times as long) on a copy of its seed
# corpus in fuzz/corpus/<target>/. The seeds run first, so an input that once
# crashed and joined the corpus is a regression test. Prints each target's
# exec/s and total executions; fails when a target finds anything (crash,
# sanitizer report, invariant, leak, time-out, memory limit) and names the
# input it saved.
#
#   FUZZ_SECONDS=300 .ci/fuzz.sh            # longer runs
#   FUZZ_TARGETS=fuzz_image_load FUZZ_IMAGE_SECONDS=3600 FUZZ_SEED=0 .ci/fuzz.sh
#                                           # the image reader for an hour (docs/faults.md)
#   FUZZ_TARGETS="fuzz_main_entry" .ci/fuzz.sh
# Output: build/fuzz/runs/<target>/ (log, grown corpus, artifacts).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${FUZZ_SECONDS:-40}"
targets=(${FUZZ_TARGETS:-fuzz_main_entry fuzz_effect_render fuzz_property_list fuzz_image_load fuzz_command_line fuzz_manifest})
jobs="${FUZZ_JOBS:-$(nproc)}"

bash scripts/setup.sh .ci/fuzz-packages.txt
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

runs="$root/build/fuzz/runs"
mkdir -p "$runs"
failed=()
summary=()
for target in "${targets[@]}"; do
  bin="$root/build/fuzz/fuzz/$target"
  if [[ ! -x "$bin" ]]; then
    echo "fuzz: $target was not built" >&2
    failed+=("$target (not built)")
    continue
  fi
  dir="$runs/$target"
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  if compgen -G "$root/fuzz/corpus/$target/*" >/dev/null; then cp "$root/fuzz/corpus/$target/"* "$dir/corpus/"; fi
  # A fixed seed makes a run repeatable: a finding is found again by the next
  # run on the same corpus instead of depending on chance (FUZZ_SEED=0: random).
  options=(-seed="${FUZZ_SEED:-1}" -print_final_stats=1 -timeout=25 -artifact_prefix="$dir/")
  asan="detect_leaks=1"
  if [[ "$target" == fuzz_image_load ]]; then
    # The tool's own limit (64 MiB, fuzz_image_load.cpp) on top of the
    # process's footprint under AddressSanitizer (about 230 MiB with the
    # image libraries loaded): an input that makes any library hold more is a
    # find. One allocation may reach 128 MiB: the image library converts
    # pixels through a fixed buffer of a little over 64 MiB, reserved but not
    # touched beyond what the image needs. The reader silences descriptor 2
    # while the libraries run, so sanitizer reports go to files as well.
    # No quarantine of freed blocks: the image libraries are not
    # instrumented, so the sanitizer sees their use of freed memory only when
    # the memory is gone; without a quarantine a freed large block is
    # unmapped at once, and a library thread still reading it faults (the
    # image library inflating TIFF strips whose buffer it had freed: found in
    # seconds this way, never with a quarantine). It also keeps the footprint
    # to what the libraries hold, for the limit above.
    options+=(-rss_limit_mb=320 -malloc_limit_mb=128)
    asan="detect_leaks=1:quarantine_size_mb=0:thread_local_quarantine_size_kb=0:log_path=$dir/sanitizer"
  fi
  # The image reader drives the most foreign code (every image library):
  # three times the budget (FUZZ_IMAGE_SECONDS to set it alone).
  budget="$seconds"
  [[ "$target" == fuzz_image_load ]] && budget="${FUZZ_IMAGE_SECONDS:-$((seconds * 3))}"
  options+=(-max_total_time="$budget")
  echo "fuzz: $target for $budget s"
  set +e
  (cd "$dir" && ASAN_OPTIONS="$asan" UBSAN_OPTIONS="print_stacktrace=1" TMPDIR="$dir" \
     "$bin" "${options[@]}" corpus >"$dir/log" 2>&1)
  rc=$?
  set -e
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -n 1)"
  line="$(printf '%-20s %10s exec/s %12s executions' "$target" "${rate:-?}" "${execs:-?}")"
  artifacts="$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
               -o -name 'oom-*' \) | sort)"
  reports="$(find "$dir" -maxdepth 1 -type f -name 'sanitizer.*' -size +0 | sort)"
  if [[ $rc -ne 0 || -n "$artifacts" || -n "$reports" ]]; then
    line+="  FINDING (exit $rc)"
    failed+=("$target")
    echo "fuzz: $target found a problem; last lines of $dir/log:" >&2
    tail -n 40 "$dir/log" >&2
    for f in $artifacts $reports; do echo "fuzz:   $f" >&2; done
    [[ -n "$reports" ]] && head -n 40 $reports >&2
  fi
  summary+=("$line")
done

echo
echo "fuzz: results ($seconds s per target)"
printf '  %s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]}" >&2
  echo "fuzz: fix the cause, then add the input to fuzz/corpus/<target>/ as a regression case" >&2
  exit 1
fi
echo "fuzz: no findings"
