#!/usr/bin/env bash
# An interrupted transition leaves no temporary or half-written file: the
# tool removes its temporary files on SIGINT/SIGTERM and ends by the signal.
# Usage: interrupt_test.sh RAYCURTAIN WORKDIR
set -euo pipefail
tool="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/tmp"
cd "$work"
# ffmpeg's logs would land here: none may outlive an interrupted run.
export TMPDIR="$work/tmp"
"$tool" demo --output-dir . -q >/dev/null 2>&1
for sig in INT TERM; do
  for out in "out_$sig.mkv" "seq_$sig/f_%04d.png"; do
    mkdir -p "seq_$sig"
    "$tool" transition -a contact_sheet.png -o "$out" --frames 5000 -q &
    pid=$!
    # Interrupt it while it writes: once its staging directory exists (a
    # slow start, under a sanitizer or a loaded machine, must not let the
    # signal arrive before the tool has set up its handlers).
    for _ in $(seq 600); do
      [[ -n "$(find . -maxdepth 2 -name '.*raycurtain-tmp-*' -print -quit)" ]] && break
      sleep 0.1
    done
    sleep 0.5
    kill -"$sig" "$pid"
    status=0
    wait "$pid" || status=$?
    expected=$((128 + $(kill -l "$sig")))
    if [[ $status -ne $expected ]]; then
      echo "FAIL: $out after SIG$sig: exit $status, expected $expected"; exit 1
    fi
    leftovers="$(find . -name '.*raycurtain-*')"
    if [[ -n "$leftovers" ]]; then
      echo "FAIL: temporary files left after SIG$sig: $leftovers"; exit 1
    fi
    if [[ -n "$(ls -A tmp)" ]]; then
      echo "FAIL: files left in TMPDIR after SIG$sig: $(ls -A tmp)"; exit 1
    fi
    if [[ -e "out_$sig.mkv" && "$out" == *.mkv ]]; then
      echo "FAIL: a half-written out_$sig.mkv exists"; exit 1
    fi
  done
done
echo "interrupt: no temporary, log or half-written file left"
