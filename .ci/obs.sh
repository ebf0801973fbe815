#!/usr/bin/env bash
# The OBS Studio transition in real libobs: installs OBS, libobs-dev and
# Xvfb, builds the plug-in, the raycurtain tool and the tests (release,
# warnings as errors, in a build folder of their own) and runs them headless
# on a private Xvfb display: frames against the tool, a timed run, Reverse,
# settings changed while running, sources of other sizes, the properties,
# the sound crossfade, an HDR canvas, both install layouts and a missing
# module. About a minute after the build. The screenshots of the OBS window
# and the frame cost benchmark are scripts of their own (see docs/obs.md).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
start=$SECONDS

bash scripts/setup.sh adapters/obs/packages.txt

# The first stage's ci build, configured again so it finds what was just
# installed.
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)" --target \
  zt_obs raycurtain zt_obs_transition_test zt_obs_install_test zt_obs_color_test \
  zt_obs_pixels_test
ZT_OBS_REQUIRED=1 ctest --test-dir build/ci -L obs --output-on-failure --timeout 600

echo "obs: $((SECONDS - start)) s"
