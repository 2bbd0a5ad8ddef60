#!/usr/bin/env bash
# Builds a small fake sysfs tree in DIR for nodescan --sysfs-root DIR:
# a USB camera (video on interface :1.0, sound on :1.2), a PCI TV card with
# V4L and DVB nodes, on-board PCI sound, and two virtual devices.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
root=$1
mkdir -p "$root/devices" "$root/class"
root=$(cd "$root" && pwd -P)

# device PATH MODALIAS: a device folder below devices/ with its modalias file
device() {
  mkdir -p "$root/devices/$1"
  echo "$2" >"$root/devices/$1/modalias"
}

# node CLASS PATH [MAJOR MINOR]: a node folder below devices/, its uevent
# file and the class entry linking to it
node() {
  local dir="$root/devices/$2" name=${2##*/}
  mkdir -p "$dir" "$root/class/$1"
  if [ $# -ge 4 ]; then
    printf 'MAJOR=%s\nMINOR=%s\nDEVNAME=%s\n' "$3" "$4" "$name" >"$dir/uevent"
  fi
  ln -sfn "$dir" "$root/class/$1/$name"
}

cam=pci0000:00/0000:00:14.0/usb1/1-2
device "$cam" usb:v046Dp0825d0012dcEFdsc02dp01
device "$cam/1-2:1.0" usb:v046Dp0825d0012dcEFdsc02dp01ic0Eisc01ip00in00
device "$cam/1-2:1.2" usb:v046Dp0825d0012dcEFdsc02dp01ic01isc01ip00in02
node video4linux "$cam/1-2:1.0/video4linux/video0" 81 0
node video4linux "$cam/1-2:1.0/video4linux/video1" 81 1
node sound "$cam/1-2:1.2/sound/card1"
node sound "$cam/1-2:1.2/sound/card1/controlC1" 116 8
node sound "$cam/1-2:1.2/sound/card1/pcmC1D0c" 116 9

tv=pci0000:00/0000:00:1c.0/0000:03:00.0
device "$tv" pci:v00001131d00007160sv00000070sd0000C108bc04sc80i00
node video4linux "$tv/video4linux/video2" 81 2
node video4linux "$tv/video4linux/vbi0" 81 3
node dvb "$tv/dvb/dvb0.frontend0" 212 0
node dvb "$tv/dvb/dvb0.demux0" 212 1
node dvb "$tv/dvb/dvb0.dvr0" 212 2
node dvb "$tv/dvb/dvb0.net0" 212 3

hda=pci0000:00/0000:00:1f.3
device "$hda" pci:v00008086d0000A348sv00001028sd0000085Cbc04sc03i00
node sound "$hda/sound/card0"
node sound "$hda/sound/card0/controlC0" 116 2
node sound "$hda/sound/card0/pcmC0D0p" 116 3
node sound "$hda/sound/card0/pcmC0D0c" 116 4
node sound "$hda/sound/card0/hwC0D0" 116 5

node video4linux virtual/video4linux/video10 81 10
node sound virtual/sound/timer 116 33
