#!/usr/bin/env bash
# The effect in the browser: installs Debian's emscripten and Chromium and the
# test's npm packages (tests/web, npm ci), builds the web preset (the module
# and the stand-in host in WebAssembly, single-threaded and threaded, and the
# static page), runs the browser tests against the ci build's raycurtain
# (every compared frame bit for bit, with and without cross-origin
# isolation), then the browser benchmark (page beside the native render,
# alternated). Screenshots go to build/web/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
start=$SECONDS

bash scripts/setup.sh tests/web/packages.txt
command -v npm >/dev/null || { echo "web: npm is missing (it comes with Node.js)"; exit 1; }
(cd tests/web && npm ci --no-audit --no-fund)
# Debian's emscripten runs its tools with the node on PATH, which needs
# Debian's JavaScript modules (acorn) on its path.
export NODE_PATH=/usr/share/nodejs

[ -f build/ci/CMakeCache.txt ] || cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)" --target raycurtain zt_raycurtain raycurtain_images zt_web_peer
cmake --preset web >/dev/null
cmake --build --preset web -j "$(nproc)"
page="$PWD/build/web/web/page"
ls -l "$page"/*.wasm

# Bounded budgets: the tests take about 20 s here, the benchmark about 60 s.
timeout 300 bash tests/web/run.sh "$PWD/build/ci/tools/raycurtain/raycurtain" "$page" "$PWD/build/web"
timeout 420 node bench/web_bench.mjs "$page" "$PWD/build/ci/bench/zt_web_peer" "${WEB_BENCH_ROUNDS:-3}"
echo "web: $((SECONDS - start)) s"
