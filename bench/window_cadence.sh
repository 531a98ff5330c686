#!/usr/bin/env bash
# The pictures the player's window shows, read from the screen: castdeck on
# its defaults (castdeck_uitest transmit presses "Start Transmission" with
# the panel as it opens) sends a clip whose every picture carries its number
# as a binary band across its top (ten cells, one per bit, white for 1); the
# player in ctlhost_uitest on its defaults (480 x 360, toolbar on, real video
# sink) plays it from its channel dialog; ffmpeg grabs the player's screen
# 50 times a second. For each pass it prints the first and last picture shown,
# the pictures shown per second, the longest holds of one picture, the
# holds of 0.2 s or more, and pictures shown out of order (the last pass
# may be cut short by the end of the run).
#
# Usage (root: a network namespace of its own, "castnet-cadence"):
#   bash bench/window_cadence.sh <build dir> <clip dir> [seconds]
# The clips (20 s, 640 x 480, 25 fps, MP2 audio) are made into <clip dir>
# when missing: the MPEG-2 transport stream of about 3.6 Mbit/s, and the
# MPEG-2 transport and program streams of about 1 and 3.5 Mbit/s.
set -euo pipefail
build=$(realpath "${1:?usage: window_cadence.sh <build dir> <clip dir> [seconds]}")
clips=$(realpath -m "${2:?usage: window_cadence.sh <build dir> <clip dir> [seconds]}")
seconds=${3:-45}
mkdir -p "$clips"

band="drawbox=x=0:y=0:w=640:h=40:color=black:t=fill"
for b in 0 1 2 3 4 5 6 7 8 9; do
  band="$band,drawbox=x=$((b * 64)):y=0:w=64:h=40:color=white:t=fill:enable='eq(mod(floor(n/pow(2\,$b))\,2)\,1)'"
done
clip() { # name video-rate format
  [ -s "$clips/$1" ] && return
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25:duration=20 \
    -f lavfi -i sine=duration=20 -vf "$band" -c:v mpeg2video -b:v "$2" -c:a mp2 -f "$3" \
    "$clips/.$1.part"
  mv "$clips/.$1.part" "$clips/$1"
}
clip m2t_3m6.ts 3.3M mpegts
clip m2t_1m.ts 0.9M mpegts
clip m2p_3m5.mpg 3.3M vob
clip m2p_1m.mpg 0.9M vob

ns=castnet-cadence
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" link set lo multicast on
ip -n "$ns" route add 224.0.0.0/4 dev lo
# Displays nobody else uses.
free_display() {
  local d=$1
  while [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.X$d-lock" ]; do d=$((d + 1)); done
  echo "$d"
}
player=$(free_display 140)
Xvfb ":$player" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
deck=$(free_display $((player + 1)))
Xvfb ":$deck" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
sleep 1

export XDG_CONFIG_HOME=$work/config HOME=$work/home XDG_RUNTIME_DIR=$work/run
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# GStreamer's plugin registry is kept with the clips, as a user's is kept
# in the home directory: built afresh, it costs the first graph a third of a
# second or more.
export GST_REGISTRY=$clips/gst-registry.bin
gst-inspect-1.0 >/dev/null 2>&1 || true
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
for library in "$build/player/playerctl.so" "$build/castsource/castsource.so"; do
  DISPLAY=:$player ip netns exec "$ns" "$build/ctlhost/qvregsvr" "$library" >/dev/null
done

# The band, as the window shows it: the picture fills 426 x 320 pixels from
# (27, 5) at 480 x 360 with the toolbar; the row read lies inside the band.
read_band() {
  python3 - "$1" "$2" <<'PY'
import re, sys
width, height, row, x0, x1 = 1024, 400, 18, 27, 453
data = open(sys.argv[1], 'rb').read()
# Each grab's own time: a loaded machine grabs fewer than 50 a second.
times = [float(t) for t in re.findall(r'pts_time:\s*([0-9.]+)', open(sys.argv[2]).read())]
frames = min(len(data) // (width * height), len(times))
cell = (x1 - x0) / 10
runs = []
for i in range(frames):
    base = (i * height + row) * width
    bits = [data[base + int(x0 + (b + 0.5) * cell)] for b in range(10)]
    if not all(v < 40 or v > 215 for v in bits):
        continue  # no picture there
    n = sum(1 << b for b, v in enumerate(bits) if v > 128)
    if n == 0:
        continue  # a black window before the first picture reads as 0
    if runs and runs[-1][0] == n:
        continue
    runs.append((n, times[i]))
passes = [[]]
for r in runs:
    if passes[-1] and r[0] < passes[-1][-1][0] - 100:
        passes.append([])
    passes[-1].append(r)
for p in passes:
    if len(p) < 10:
        continue
    holds = sorted(((b[1] - a[1], a[0]) for a, b in zip(p, p[1:])), reverse=True)
    span = p[-1][1] - p[0][1]
    shown = len(set(n for n, _ in p))
    back = [(a[0], b[0]) for a, b in zip(p, p[1:]) if b[0] < a[0]]
    print("  pass: pictures %d to %d in %.2f s, %.1f pictures/s; longest holds %s; "
          "holds of 0.2 s or more at %s; out of order %s" % (
              p[0][0], p[-1][0], span, (shown - 1) / span if span > 0 else 0,
              ", ".join("%d %.2f s" % (n, h) for h, n in holds[:3]),
              [n for h, n in sorted(holds, key=lambda x: x[1]) if h >= 0.2] or "none",
              back or "none"))
PY
}

for name in m2t_3m6.ts m2t_1m.ts m2p_3m5.mpg m2p_1m.mpg; do
  run=$work/$name
  mkdir -p "$run/deck"
  (cd "$run/deck" && DISPLAY=:$deck exec ip netns exec "$ns" \
     "$build/sender/castdeck/tests/castdeck_uitest" transmit "$clips/$name" >/dev/null 2>&1) &
  sender=$!
  pids+=($sender)
  printf 'command 32785\nwait-row %s 60000\ndouble-click-row 0\nsleep %d\nquit\n' \
    "${name%.*}" $((seconds * 1000)) >"$run/script"
  (cd "$run" && DISPLAY=:$player exec ip netns exec "$ns" \
     "$build/ctlhost/tests/ctlhost_uitest" --param PropList=ToolBar=1 --size 480x360 \
     --script "$run/script" PLAYERCTL.PlayerCtlCtrl.1 >"$run/host.log" 2>&1) &
  host=$!
  ffmpeg -hide_banner -loglevel info -nostats -f x11grab -framerate 50 -video_size 1024x400 \
    -i ":$player" -t $((seconds + 5)) -vf format=gray,showinfo -fps_mode passthrough \
    -f rawvideo -y "$run/screen.gray" 2>"$run/grab.log" &
  grab=$!
  wait "$host" || true
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  kill "$grab" 2>/dev/null || true
  wait "$grab" 2>/dev/null || true
  kill "$sender" 2>/dev/null || true
  wait "$sender" 2>/dev/null || true
  echo "$name ($(ffprobe -v error -show_entries format=bit_rate -of csv=p=0 "$clips/$name") bit/s), load $load:"
  read_band "$run/screen.gray" "$run/grab.log"
  rm -f "$run/screen.gray" "$run/grab.log"
done
