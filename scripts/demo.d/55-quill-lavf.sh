#!/usr/bin/env bash
# quill on libavformat input: encodes clips in other containers and codecs
# (MPEG-4 with B-frames in MP4, variable-rate FFV1 in Matroska, raw frames
# from standard input) and shows what FFmpeg sees in the results.
set -euo pipefail
ffbin="$("$TOP/scripts/build-ffmpeg" --print-prefix)/bin"
quill="$BUILD/encoder/quill"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gen() { "$ffbin/ffmpeg" -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=25 "$@"; }

echo "== quill: MP4, variable-rate Matroska and raw input through libavformat"
gen -frames:v 50 -c:v mpeg4 -bf 2 "$work/clip.mp4"
gen -frames:v 20 -vf "setpts='(N*N+N)*2/(25*TB)'" -fps_mode passthrough -c:v ffv1 \
  -pix_fmt yuv420p "$work/vfr.mkv"
gen -frames:v 25 -pix_fmt yuv420p -f rawvideo "$work/clip.yuv"

"$quill" --no-progress -o "$work/mp4.flv" "$work/clip.mp4"
"$quill" --no-progress --lossless -o "$work/vfr.flv" "$work/vfr.mkv"
"$quill" --no-progress --input-fmt rawvideo --input-res 320x240 -o "$work/raw.264" - \
  < "$work/clip.yuv"

for f in mp4.flv vfr.flv raw.264; do
  echo "-- $f: $(stat -c %s "$work/$f") bytes"
  "$ffbin/ffprobe" -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of default=nw=1 "$work/$f"
done

echo "-- vfr.flv keeps the source's timestamps (ms):"
# awk reads to the end: head would stop reading, and ffprobe's next write
# would then die of SIGPIPE, which pipefail reports as a failure
"$ffbin/ffprobe" -v error -show_entries packet=pts -of csv=p=0 "$work/vfr.flv" | awk 'NR <= 6' | xargs

echo "-- lossless: decoded frames match the source"
a=$("$ffbin/ffmpeg" -nostdin -v error -i "$work/vfr.mkv" -fps_mode passthrough -f md5 -)
b=$("$ffbin/ffmpeg" -nostdin -v error -i "$work/vfr.flv" -fps_mode passthrough -f md5 -)
echo "source  $a"
echo "encoded $b"
[ "$a" = "$b" ]
