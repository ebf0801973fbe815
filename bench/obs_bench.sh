#!/usr/bin/env bash
# The OBS transition's frame cost beside OBS's Fade at 1280x720 and
# 1920x1080 (bench/obs_bench.cpp says what is measured). A benchmark, not a
# test: it prints numbers and asserts nothing.
# Usage: bench/obs_bench.sh [BUILD_DIR] [ROUNDS]   (default build/ci, 5)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build/ci}"
rounds="${2:-5}"
for size in "1280 720" "1920 1080"; do
  # shellcheck disable=SC2086
  "$here/../tests/obs/with_xvfb.sh" --size 1920x1080x24 "$build/bench/zt_obs_bench" $size "$rounds" 2>/dev/null
done
