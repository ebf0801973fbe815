#!/usr/bin/env bash
# The frei0r adapters with their real hosts: installs frei0r's header, ffmpeg,
# melt, GStreamer (with GES for Python) and Xvfb, builds the plug-ins and the
# raycurtain tool (release, warnings as errors, in a build folder of their
# own) and runs the adapter tests: every host, every documented recipe at
# 67x41 and 1920x1080, the Kdenlive and Shotcut projects (rendered by melt,
# the renderer of both editors: a new composition as Kdenlive makes it, a
# same-track mix, the effect, the Shotcut filter) and a GES timeline as Pitivi
# builds one, against direct renders and raycurtain, ffmpeg at the common
# frame sizes, and the install layouts. The tests take about 90 s on two
# CPUs (54 to 87 s measured), the whole stage 103 s with eight; each host
# test has a 300 s timeout. The editors' screenshots are a
# script of their own, not run here (tests/adapters/editors/screenshots.sh;
# see adapters/frei0r/README.md).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
start=$SECONDS

bash scripts/setup.sh adapters/frei0r/packages.txt

# The first stage's ci build, configured again so it finds what was just
# installed.
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)" --target \
  zt_frei0r raycurtain frei0r_mapping_test frei0r_plugin_test frei0r_hosts_test \
  frei0r_ffmpeg_sizes_test frei0r_editors_test frei0r_probe
ctest --test-dir build/ci -L adapters --output-on-failure -j "$(nproc)" --timeout 300

echo "adapters: $((SECONDS - start)) s"
