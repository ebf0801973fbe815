#!/usr/bin/env bash
# raycurtain preview as a process: it prints its address, serves, and stops
# cleanly on Ctrl-C (SIGINT) and SIGTERM; bad pictures, options and a taken
# port end with one line of error and the right exit code.
set -uo pipefail
tool="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
fail() { echo "FAIL: $*"; exit 1; }

ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=64x48 -frames:v 1 a.png || fail "ffmpeg"
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=32x48 -frames:v 1 small.png || fail "ffmpeg"
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 big.png || fail "ffmpeg"

# Starts a preview on a free port; sets pid, url and token.
start() {
  "$tool" preview --port 0 "$@" >out.txt 2>err.txt &
  pid=$!
  url=""
  for _ in $(seq 1 100); do
    url=$(grep -o 'http://127.0.0.1:[0-9]*/' out.txt 2>/dev/null || true)
    token=$(grep -o 'token=[0-9a-f]*' out.txt 2>/dev/null | cut -d= -f2 || true)
    [ -n "$url" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "preview $* ended early: $(cat err.txt)"
    sleep 0.05
  done
  fail "preview $* printed no address"
}

# Stops it by a signal and checks that it ended by itself, successfully.
stop_with() {
  kill "-$1" "$pid"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "SIG$1 did not stop the preview within 5 s"; }
  wait "$pid"
  code=$?
  [ "$code" -eq 0 ] || fail "SIG$1: exit code $code, stderr: $(cat err.txt)"
  grep -q "preview stopped" out.txt || fail "SIG$1: no 'preview stopped' line"
}

for signal in INT TERM; do
  start -a a.png
  # A keep-alive connection is open while the signal arrives.
  curl -sf --keepalive-time 10 -H "X-Raycurtain-Token: $token" "$url" -o page.html "${url}api/frame.rgba?completion=50" -o frame.rgba ||
    fail "curl $url"
  grep -q "<canvas" page.html || fail "the page is not served"
  [ "$(stat -c %s frame.rgba)" -eq $((64 * 48 * 4)) ] || fail "the frame has the wrong size"
  stop_with "$signal"
done

# The printed address carries a token; the API wants it, the page does not.
start -a a.png
[ "${#token}" -eq 32 ] || fail "no token in the address: $(cat out.txt)"
[ "$(curl -s -o /dev/null -w '%{http_code}' "${url}api/description")" = 403 ] || fail "the API answered without the token"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "X-Raycurtain-Token: $token" "${url}api/description")" = 200 ] ||
  fail "the API refused its token"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$url")" = 200 ] || fail "the page itself wants no token"
stop_with INT

# A fixed token, and every network: a warning says who can reach it.
"$tool" preview -a a.png --port 0 --bind 0.0.0.0 --token fixed-token-for-bookmarks >out.txt 2>err.txt &
pid=$!
for _ in $(seq 1 100); do grep -q 'http://' out.txt 2>/dev/null && break; sleep 0.05; done
grep -q 'token=fixed-token-for-bookmarks' out.txt || fail "--token: $(cat out.txt)"
grep -q "^raycurtain: warning: --bind 0.0.0.0: every network this machine is on can reach the preview" err.txt ||
  fail "--bind 0.0.0.0 gave no warning: $(cat err.txt)"
stop_with TERM

# A port in use.
start -a a.png
port="${url##*:}"
port="${port%/}"
"$tool" preview -a a.png --port "$port" >/dev/null 2>err2.txt
code=$?
[ "$code" -eq 1 ] || fail "taken port: exit code $code"
[ "$(wc -l <err2.txt)" -eq 1 ] && grep -q "^raycurtain: error: 127.0.0.1:$port: cannot listen there" err2.txt ||
  fail "taken port: $(cat err2.txt)"
stop_with INT

check() {  # expected-code expected-text args...
  local want="$1" text="$2"
  shift 2
  "$tool" preview "$@" >/dev/null 2>err3.txt
  local code=$?
  [ "$code" -eq "$want" ] || fail "preview $*: exit code $code, wanted $want ($(cat err3.txt))"
  [ "$(wc -l <err3.txt)" -eq 1 ] || fail "preview $*: not one line: $(cat err3.txt)"
  grep -qF -- "$text" err3.txt && grep -q "^raycurtain: error: " err3.txt || fail "preview $*: $(cat err3.txt)"
}
check 1 "missing.png: no such file" -a missing.png --port 0
check 1 "B is 32x48, A is 64x48" -a a.png -b small.png --port 0
check 1 "clip.mp4: no such file" -a clip.mp4 --port 0
check 2 "--bind: an empty address" -a a.png --port 0 --bind ""
check 2 "--token: give 16 to 128 letters" -a a.png --port 0 --token short
check 2 "--max-memory: 0 is outside 1 to" -a a.png --port 0 --max-memory 0
check 1 "more than the limit of 1 MiB" -a big.png --port 0 --max-memory 1
check 1 "the preview of 640x480 frames needs about" -a big.png --port 0 --max-memory 8
check 2 "--frames: a transition needs at least 2 frames" -a a.png --port 0 --frames 1
check 2 "-a: this option is required" --port 0
check 2 "--port: 70000 is outside 0 to 65535" -a a.png --port 70000
check 2 "--threads: 'x' is not a whole number" -a a.png --threads x
check 1 "cannot listen there" -a a.png --port 0 --bind 203.0.113.7
# The single-frame command the page copies: frame N alone equals frame N of
# the whole run, at full size and as a proxy, for stills and sequences.
for i in 0 1 2 3 4 5; do
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=64x48:rate=25" -vf "select=eq(n\,$((i * 7)))" -frames:v 1 \
    "$(printf 'sa_%04d.png' "$i")" || fail "ffmpeg"
  ffmpeg -loglevel error -y -f lavfi -i "mandelbrot=size=64x48:rate=25" -vf "select=eq(n\,$i)" -frames:v 1 \
    "$(printf 'sb_%04d.png' "$i")" || fail "ffmpeg"
done
same_pixels() { cmp -s <(ffmpeg -loglevel error -i "$1" -f rawvideo -pix_fmt rgba -) <(ffmpeg -loglevel error -i "$2" -f rawvideo -pix_fmt rgba -); }
for proxy in "" "--downsample 2 --proxy"; do
  # shellcheck disable=SC2086 # the proxy options are two words each
  "$tool" transition -q -y -a sa_%04d.png -b sb_%04d.png --frames 4 --edit overlap --shape square $proxy -o whole_%04d.png ||
    fail "the whole transition"
  for n in 0 2 3 5 7; do
    # shellcheck disable=SC2086
    "$tool" transition -q -y -a sa_%04d.png -b sb_%04d.png --frames 4 --edit overlap --shape square $proxy --frame "$n" -o one.png ||
      fail "--frame $n $proxy"
    same_pixels one.png "$(printf 'whole_%04d.png' "$n")" || fail "--frame $n $proxy differs from frame $n of the whole run"
  done
done
[ "$(ffprobe -v error -show_entries stream=width -of csv=p=0 one.png)" = 32 ] || fail "--proxy wrote the wrong size"
"$tool" transition -q -y -a a.png -b a.png --frames 3 --frame 1 -o one.png || fail "--frame with stills"
check_transition() {  # expected-code expected-text args...
  local want="$1" text="$2"
  shift 2
  "$tool" transition "$@" >/dev/null 2>err3.txt
  local code=$?
  [ "$code" -eq "$want" ] && grep -qF -- "$text" err3.txt || fail "transition $*: exit $code, $(cat err3.txt)"
}
check_transition 2 "--frame: 10 is outside the output's frames 0 to 9" -y -a a.png -b a.png --frames 10 --frame 10 -o one.png
check_transition 2 "--frame writes one image" -y -a a.png -b a.png --frames 10 --frame 1 -o one_%04d.png
check_transition 2 "--proxy: needs --downsample" -y -a a.png -b a.png --frames 10 --frame 1 --proxy -o one.png
check_transition 2 "or --frame N for one frame" -y -a a.png -b a.png --frames 10 -o one.png
# Its help says who may use it.
"$tool" help preview >help.txt || fail "help preview"
for text in "--token" "--max-memory" "--bind" "DNS" "no other" "origin" "--seconds" "--edit"; do
  grep -q -- "$text" help.txt || fail "help preview does not mention $text"
done
echo "preview command: all checks passed"
