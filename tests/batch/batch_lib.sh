# Shared by the batch tests: the fixture (inputs and a manifest of a dozen
# small transitions plus one 96-frame one), a single-process reference, and
# the checks that outputs are complete, identical and alone.
# Needs RAYCURTAIN (the tool) and WORK (an empty folder) set by the caller.

fail() { echo "FAIL: $*" >&2; exit 1; }

# WORK made afresh, removed at exit (kept with KEEP=1, to look into).
fresh_work() {
  rm -rf "$WORK"
  mkdir -p "$WORK"
  trap '[ -n "${KEEP:-}" ] || rm -rf "$WORK"' EXIT
}

# expect CODE PATTERN command...: the exit code, and PATTERN in stderr
# (kept in LAST_ERR, standard output in LAST_OUT).
expect() {
  local code=$1 pattern=$2
  shift 2
  local err rc=0
  LAST_OUT=$("$@" 2>"$WORK/.expect-err") || rc=$?
  err=$(cat "$WORK/.expect-err")
  rm -f "$WORK/.expect-err"
  [ "$rc" -eq "$code" ] || fail "$* exited with $rc, not $code: $err"
  [[ $err == *"$pattern"* ]] || fail "$*: no '$pattern' in: $err"
  LAST_ERR=$err
}

# Inputs in $WORK/in; the same manifest can then sit in several folders
# (ref/, farm/, ...) and write its outputs below each.
make_fixture() {
  mkdir -p "$WORK/in"
  local lavfi=(ffmpeg -nostdin -v error -y -f lavfi)
  "${lavfi[@]}" -i testsrc2=size=160x90:rate=24 -frames:v 1 "$WORK/in/a.png"
  "${lavfi[@]}" -i smptebars=size=160x90:rate=24 -frames:v 1 "$WORK/in/b.png"
  "${lavfi[@]}" -i testsrc2=size=160x90:rate=24 -frames:v 20 -c:v ffv1 "$WORK/in/clip.mkv"
  "${lavfi[@]}" -i mandelbrot=size=160x90:rate=24 -frames:v 8 "$WORK/in/seq_%03d.png"
  "${lavfi[@]}" -i testsrc2=size=160x90:rate=24 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -frames:v 60 -t 2.5 -c:v ffv1 -c:a flac "$WORK/in/sound.mkv"
  # The long one may be larger (BIG_SIZE), so that a task is still busy when
  # the cluster test cancels it.
  "${lavfi[@]}" -i "testsrc2=size=${BIG_SIZE:-320x180}:rate=24" -frames:v 1 "$WORK/in/big_a.png"
  "${lavfi[@]}" -i "smptebars=size=${BIG_SIZE:-320x180}:rate=24" -frames:v 1 "$WORK/in/big_b.png"
}

# The manifest into folder $1 (outputs in $1/out).
write_manifest() {
  mkdir -p "$1/out"
  cat >"$1/jobs.json" <<'JSON'
[
  {"a": "../in/a.png", "b": "../in/b.png", "output": "out/round.mkv", "frames": 12, "shape": "round"},
  {"a": "../in/a.png", "b": "../in/b.png", "output": "out/square.mkv", "frames": 10, "shape": "square", "direction": 30},
  {"a": "../in/a.png", "output": "out/doors_alpha.mkv", "frames": 8, "shape": "doors"},
  {"a": "../in/a.png", "b": "../in/b.png", "output": "out/keys.mkv", "frames": 16, "direction": {"0": 0, "15": 90}},
  {"a": "../in/a.png", "b": "../in/b.png", "output": "out/ease.mp4", "frames": 14, "easing": "ease-in-out"},
  {"a": "../in/a.png", "output": "out/black.mp4", "frames": 9, "reverse-transition": true},
  {"a": "../in/a.png", "b": "../in/b.png", "output": "out/deep.mkv", "frames": 6, "depth": 16, "shape": "round"},
  {"a": "../in/clip.mkv", "b": "../in/b.png", "output": "out/clip.mkv", "frames": 20, "shape": "square"},
  {"a": "../in/seq_%03d.png", "b": "../in/a.png", "output": "out/fromseq.mkv", "frames": 8},
  {"a": "../in/a.png", "b": "../in/b.png", "output": "out/frames_%03d.png", "frames": 7, "shape": "round"},
  {"a": "../in/a.png", "b": "../in/b.png", "output": "out/draft.mkv", "seconds": 0.5, "fps": 20, "quality": "draft"},
  {"a": "../in/b.png", "b": "../in/a.png", "output": "out/pulled.webm", "frames": 6, "center": "40,30"},
  {"a": "../in/big_a.png", "b": "../in/big_b.png", "output": "out/long.mkv", "frames": 96, "shape": "round", "direction": {"0": 0, "95": 120}},
  {"a": "../in/a.png", "b": "../in/b.png", "output": "out/long.mp4", "frames": 48, "shape": "doors"},
  {"a": "../in/sound.mkv", "b": "../in/b.png", "output": "out/sound.mkv", "frames": 30, "a-start": "12f"}
]
JSON
}

# Outputs as the manifest names them, and their frame counts.
outputs() {
  cat <<'LIST'
round.mkv 12
square.mkv 10
doors_alpha.mkv 8
keys.mkv 16
ease.mp4 14
black.mp4 9
deep.mkv 6
clip.mkv 20
fromseq.mkv 8
frames_%03d.png 7
draft.mkv 10
pulled.webm 6
long.mkv 96
long.mp4 48
sound.mkv 30
LIST
}

# One line per decoded frame: its MD5 at 16 bits per channel, exact for
# every output depth.
frame_hashes() {
  ffmpeg -nostdin -v error -i "$1" -map 0:v -f framemd5 -pix_fmt rgba64le - | grep -v '^#' | awk -F, '{print $NF}'
}

# The decoded sound, or nothing for an output without.
audio_hash() {
  ffmpeg -nostdin -v error -i "$1" -map 0:a? -f md5 - 2>/dev/null || true
}

# Every output of folder $1 decodes to the frames of the reference folder
# $2, has its sidecar, and nothing else is left (no temporary, no segment).
compare_with_reference() {
  local dir=$1 ref=$2 name frames
  while read -r name frames; do
    [ -f "$dir/out/$name.raycurtain.json" ] || fail "$dir/out/$name: no sidecar"
    local got want
    got=$(frame_hashes "$dir/out/$name") || fail "$dir/out/$name: cannot decode"
    want=$(frame_hashes "$ref/out/$name") || fail "$ref/out/$name: cannot decode"
    [ "$(printf '%s\n' "$got" | wc -l)" -eq "$frames" ] || fail "$dir/out/$name: not $frames frames"
    [ "$got" = "$want" ] || fail "$dir/out/$name: frames differ from the single-process render"
    got=$(audio_hash "$dir/out/$name")
    [ "$got" = "$(audio_hash "$ref/out/$name")" ] || fail "$dir/out/$name: the sound differs from the single-process render"
  done < <(outputs)
  local leftovers
  leftovers=$(find "$dir/out" -name '.*' ! -name . | head -5)
  [ -z "$leftovers" ] || fail "left behind in $dir/out: $leftovers"
}

# The single-process reference render.
render_reference() {
  write_manifest "$WORK/ref"
  "$RAYCURTAIN" batch "$WORK/ref/jobs.json" -q || fail "the single-process render failed"
}
