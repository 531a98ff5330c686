#!/usr/bin/env bash
# Makes the short streams whose pictures carry their own frame number, for
# the end-to-end smoke test that reads the number from screenshots of the
# player's window. Every picture is ffmpeg's `testsrc2` at 640x480, 25 a
# second, under a band across the top tenth: black, white cells at both ends,
# and between them one cell for each of 10 bits of the frame number (counted
# from 0, lowest bit on the left), its left half white for a 1, its right half
# white for a 0 (so each cell reads on its own, without a threshold learnt
# from the picture). The audio is a 440 Hz tone in MPEG-1 layer II.
#   band_h264.ts  16 s: H.264 (libx264 on its defaults: a key frame every
#                 250 pictures, so a receiver that joins after the first
#                 waits up to 10 s for its first picture), transport stream
#   band_gst.ts   12 s: made by GStreamer (`mpeg2enc ! mpegtsmux`), which
#                 writes the video's sequence header once, at the start: a
#                 receiver that joins later decodes nothing before the next
#                 pass; the pictures are ffmpeg's, handed over raw
#   band_m2t.ts   12 s: MPEG-2 video at 3.3 Mbit/s, transport stream
# Needs ffmpeg and gst-launch-1.0 with mpeg2enc (Debian: ffmpeg,
# gstreamer1.0-tools, gstreamer1.0-plugins-bad, gstreamer1.0-libav).
#
# Usage: bash samples/make_band_samples.sh <output directory>
set -euo pipefail

out=${1:?usage: make_band_samples.sh <output directory>}
mkdir -p "$out"

bits=10
cells=$((bits + 2))
box="y=0:h=ih/10:color=white:t=fill"
band="drawbox=x=0:y=0:w=iw:h=ih/10:color=black:t=fill"
band+=",drawbox=x=0:w=iw/$cells:$box,drawbox=x=$((cells - 1))*iw/$cells:w=iw/$cells:$box"
for ((b = 0; b < bits; b++)); do
  bit="mod(floor(n/pow(2,$b)),2)"
  band+=",drawbox=x=$((b + 1))*iw/$cells:w=iw/$((2 * cells)):$box:enable='$bit'"
  band+=",drawbox=x=$((b + 1))*iw/$cells+iw/$((2 * cells)):w=iw/$((2 * cells)):$box:enable='1-$bit'"
done

common=(-hide_banner -loglevel error -y -threads 1)
pictures() { echo "testsrc2=size=640x480:rate=25:duration=$1"; }
tone() { echo "sine=frequency=440:sample_rate=48000:duration=$1"; }

# Written under a temporary name and renamed, so that an interrupted run never
# leaves a truncated stream behind for the next build to take as done.
ffmpeg_one() {
  local name=$1 seconds=$2; shift 2
  ffmpeg "${common[@]}" -f lavfi -i "$(pictures "$seconds")" -f lavfi -i "$(tone "$seconds")" \
    -map 0:v -map 1:a -vf "$band,format=yuv420p" "$@" -c:a mp2 -f mpegts "$out/.$name.part"
  mv -f "$out/.$name.part" "$out/$name"
}

gst_one() {
  local name=$1 seconds=$2
  # 1024 samples a buffer at 48 kHz.
  local buffers=$((seconds * 48000 / 1024 + 1))
  ffmpeg "${common[@]}" -f lavfi -i "$(pictures "$seconds")" -vf "$band,format=yuv420p" \
    -f rawvideo - |
    gst-launch-1.0 -q fdsrc fd=0 ! rawvideoparse width=640 height=480 format=i420 framerate=25/1 \
      ! mpeg2enc ! mpegvideoparse ! mpegtsmux name=mux ! filesink location="$out/.$name.part" \
      audiotestsrc freq=440 num-buffers=$buffers samplesperbuffer=1024 \
      ! audio/x-raw,rate=48000,channels=2 ! avenc_mp2 ! mpegaudioparse ! mux. >/dev/null
  mv -f "$out/.$name.part" "$out/$name"
}

ffmpeg_one band_h264.ts 16 -c:v libx264 &
ffmpeg_one band_m2t.ts 12 -c:v mpeg2video -b:v 3.3M &
gst_one band_gst.ts 12 &
status=0
for job in $(jobs -p); do
  wait "$job" || status=1
done
exit $status
