#!/usr/bin/env bash
# The frei0r adapters with their real hosts: installs frei0r's header, ffmpeg,
# melt and GStreamer, builds the plug-ins (ci preset: release, warnings as
# errors) and runs the adapter tests, which render through every host and
# compare each frame with a direct render.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
start=$SECONDS

bash scripts/setup.sh adapters/frei0r/packages.txt

# Re-configuring finds frei0r.h if an earlier configure ran without it.
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)" --target \
  zt_frei0r frei0r_mapping_test frei0r_plugin_test frei0r_hosts_test frei0r_probe
ctest --preset ci -L adapters

echo "adapters: $((SECONDS - start)) s"
