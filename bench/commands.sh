# What the benchmarks that time whole commands share (sourced, not run):
# the two clips they work on and the timing of one command.

# Two 1920x1080 H.264 clips of 50 frames at 25 fps in folder $1: a.mp4
# (testsrc2) and b.mp4 (mandelbrot).
bench_clips() {
  ffmpeg -v error -nostdin -f lavfi -i "testsrc2=s=1920x1080:r=25:d=2" -c:v libx264 -pix_fmt yuv420p -crf 18 "$1/a.mp4"
  ffmpeg -v error -nostdin -f lavfi -i "mandelbrot=s=1920x1080:r=25,trim=duration=2" -c:v libx264 \
    -pix_fmt yuv420p -crf 18 "$1/b.mp4"
}

# Runs the command after $1 (a log file for its output) and prints its wall
# time in seconds; a failing command ends the script with its log's tail.
bench_timed() {
  local log=$1 start end
  shift
  start=$(date +%s.%N)
  "$@" >"$log" 2>&1 || { tail -5 "$log" >&2; echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  python3 -c "print($end - $start)"
}
