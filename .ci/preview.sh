#!/usr/bin/env bash
# The preview page in a real browser: installs Debian's Chromium (and Node.js
# where the machine has none), the test's npm packages from the lock file,
# and runs the browser tests against the ci build's raycurtain. Prints the
# latency figures and writes a screenshot into the build folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
start=$SECONDS

bash scripts/setup.sh tests/preview/browser/packages.txt
if ! command -v node >/dev/null; then
  apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends nodejs
fi
command -v npm >/dev/null || { echo "preview: npm is missing (it comes with Node.js)"; exit 1; }
(cd tests/preview/browser && npm ci --no-audit --no-fund)

if [ ! -x build/ci/tools/raycurtain/raycurtain ]; then
  cmake --preset ci >/dev/null
fi
cmake --build --preset ci -j "$(nproc)" --target raycurtain zt_raycurtain raycurtain_preview_bench
# A bounded budget: the tests take about two minutes here.
timeout 420 bash tests/preview/browser/run.sh "$PWD/build/ci/tools/raycurtain/raycurtain" "$PWD/build/ci/tests/preview"
# What the kept instance saves, alternately in one process (about 10 s).
timeout 120 build/ci/tests/preview/raycurtain_preview_bench 11

echo "preview: $((SECONDS - start)) s"
