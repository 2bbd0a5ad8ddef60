# libpixmorph: decodes built-in sample frames (made by the test-side
# encoders) with the pixmorph tool and writes them as PNG pictures.
set -euo pipefail
out="$BUILD/demo/pixmorph"
mkdir -p "$out"
echo "=== pixmorph: sample camera frames to PNG ==="
"$BUILD/samples/pixmorph_samples" "$out" >/dev/null
tool="$BUILD/lib/libpixmorph/tools/pixmorph"
run() {
    echo "\$ pixmorph $*"
    "$tool" "$@"
}
run --from JPGL --to RGB3 --size 320x240 "$out/sample-320x240.jpgl" "$out/jpgl-rgb.png"
run --from JPGL --to YU12 --size 320x240 "$out/sample-320x240.jpgl" "$out/jpgl-luma.png"
run --from SONX --to RGB3 --size 320x240 "$out/sample-320x240.sonx" "$out/sonx-rgb.png"
run --from SONX --to GBRG --size 320x240 "$out/sample-320x240.sonx" "$out/sonx-bayer.png"
for f in sample-320x240.jpgl sample-320x240.sonx jpgl-rgb.png jpgl-luma.png sonx-rgb.png sonx-bayer.png; do
    printf '  wrote %-40s %7d bytes\n' "$out/$f" "$(stat -c %s "$out/$f")"
done
