#!/usr/bin/env bash
# The frei0r adapters with their real hosts: installs frei0r's header, ffmpeg,
# melt and GStreamer, builds the plug-ins (release, warnings as errors, in a
# build folder of their own) and runs the adapter tests, which render through
# every host and compare each frame with a direct render.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
start=$SECONDS

bash scripts/setup.sh adapters/frei0r/packages.txt

build=build/adapters
jobs="$(nproc)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_WERROR=ON \
  -DZT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target \
  zt_frei0r frei0r_mapping_test frei0r_plugin_test frei0r_hosts_test frei0r_probe
ctest --test-dir "$build" -L adapters --output-on-failure -j "$jobs"

echo "adapters: $((SECONDS - start)) s"
