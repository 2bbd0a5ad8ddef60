#!/usr/bin/env bash
# quill: encodes a generated clip to FLV and to raw H.264, then shows what
# FFmpeg sees in the results.
set -euo pipefail
ffbin="$("$TOP/scripts/build-ffmpeg" --print-prefix)/bin"
quill="$BUILD/encoder/quill"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== quill: encode a generated 320x240 clip (50 frames, 4:2:0 and 4:2:2)"
"$ffbin/ffmpeg" -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 \
  -pix_fmt yuv420p "$work/clip.y4m"
"$ffbin/ffmpeg" -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 \
  -pix_fmt yuv422p "$work/clip422.y4m"

"$quill" --no-progress --lossless -o "$work/clip.flv" "$work/clip.y4m"
cat "$work/clip422.y4m" | "$quill" --no-progress --vf select_every:2,0 -o "$work/half.264" -

for f in clip.flv half.264; do
  echo "-- $f: $(stat -c %s "$work/$f") bytes"
  "$ffbin/ffprobe" -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,profile,width,height,r_frame_rate,nb_read_frames \
    -of default=nw=1 "$work/$f"
done

echo "-- lossless: decoded frames match the source"
a=$("$ffbin/ffmpeg" -v error -i "$work/clip.y4m" -f md5 -)
b=$("$ffbin/ffmpeg" -v error -i "$work/clip.flv" -f md5 -)
echo "source  $a"
echo "encoded $b"
[ "$a" = "$b" ]

echo "-- compressing at QP 27: PSNR, and the reconstruction equals the decoded stream"
"$quill" --no-progress --qp 27 --psnr --ssim --recon "$work/recon.y4m" -o "$work/qp27.264" \
  "$work/clip.y4m"
echo "qp27.264: $(stat -c %s "$work/qp27.264") bytes (lossless: $(stat -c %s "$work/clip.flv"))"
c=$("$ffbin/ffmpeg" -v error -i "$work/qp27.264" -f md5 -)
d=$("$ffbin/ffmpeg" -v error -i "$work/recon.y4m" -f md5 -)
echo "decoded $c"
echo "recon   $d"
[ "$c" = "$d" ]

echo "-- rate control and presets: constant quality at two speeds, then an average bit rate"
for p in fast slow; do
  echo "preset $p:"
  "$quill" --no-progress --preset "$p" --psnr -o "$work/$p.264" "$work/clip.y4m" 2>&1
done
echo "bitrate 400 kbit/s:"
"$quill" --no-progress --bitrate 400 -o "$work/rate.264" "$work/clip.y4m" 2>&1

echo "-- threads: one and two threads write the same stream"
"$quill" --quiet --threads 1 -o "$work/t1.264" "$work/clip.y4m"
"$quill" --quiet --threads 2 -o "$work/t2.264" "$work/clip.y4m"
cmp "$work/t1.264" "$work/t2.264"
echo "t1.264 and t2.264: identical, $(stat -c %s "$work/t1.264") bytes"

echo "-- containers by extension: MP4 and Matroska through libavformat"
for ext in mp4 mkv; do
  "$quill" --no-progress -o "$work/clip.$ext" "$work/clip.y4m"
  "$ffbin/ffprobe" -v error -count_frames -select_streams v:0 \
    -show_entries format=format_name,duration:stream=codec_name,nb_read_frames \
    -of default=nw=1 "$work/clip.$ext"
done
