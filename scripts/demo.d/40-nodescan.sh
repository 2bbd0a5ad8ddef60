#!/usr/bin/env bash
# nodescan: media nodes of a small fake machine, then of this machine.
set -euo pipefail
nodescan="$BUILD/utils/libnodescan/nodescan"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
"$TOP/samples/nodescan/make-sample-sysfs.sh" "$tree"

echo "== nodescan: sample machine =="
"$nodescan" --sysfs-root "$tree"
echo "== nodescan --assoc /dev/video0 (nodes of the same USB camera) =="
"$nodescan" --sysfs-root "$tree" --assoc /dev/video0
echo "== nodescan --assoc /dev/snd/pcmC1D0c (the camera's microphone) =="
"$nodescan" --sysfs-root "$tree" --assoc /dev/snd/pcmC1D0c
echo "== nodescan --json (first lines) =="
json=$("$nodescan" --sysfs-root "$tree" --json)
sed -n 1,4p <<<"$json"
echo "== nodescan: this machine =="
status=0
"$nodescan" || status=$?
if [ "$status" -eq 1 ]; then
  echo "(no media devices on this machine)"
elif [ "$status" -ne 0 ]; then
  exit "$status"
fi
