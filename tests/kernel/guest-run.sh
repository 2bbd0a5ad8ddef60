#!/bin/sh
# Runs inside the vivid VM (busybox sh). The static devconform travels
# appended to this script, after the __DEVCONFORM__ line. Every V4L2 node is
# tested; every other node of the kernel's virtual drivers (media, CEC,
# framebuffer, sound) is only opened and queried, which must end cleanly.
# Output per node: "=== node NAME DRIVER", devconform's report, "=== exit N".
off=$(grep -a -n '^__DEVCONFORM__$' "$0" | head -n1 | cut -d: -f1)
tail -n +$((off + 1)) "$0" > /tmp/devconform
chmod +x /tmp/devconform

driver_of() {
    for link in "/sys/class/$1/device/driver" "/sys/class/$1/device/device/driver"; do
        d=$(readlink -f "$link" 2>/dev/null) && [ -d "$d" ] && { basename "$d"; return; }
    done
    echo unknown
}

for dev in /dev/video* /dev/vbi* /dev/radio* /dev/swradio* /dev/v4l-touch* /dev/v4l-subdev* \
           /dev/media* /dev/cec* /dev/fb* /dev/snd/*; do
    [ -c "$dev" ] || continue
    n=${dev#/dev/}
    case "$n" in
        video*|vbi*|radio*|swradio*|v4l-touch*|v4l-subdev*) drv=$(driver_of "video4linux/$n") ;;
        snd/*) drv=$(driver_of "sound/${n#snd/}") ;;
        media*) drv=$(driver_of "media/$n") ;;
        cec*) drv=$(driver_of "cec/$n") ;;
        fb*) drv=$(driver_of "graphics/$n") ;;
    esac
    echo "=== node $n $drv"
    timeout 120 /tmp/devconform -d "$dev" 2>&1
    echo "=== exit $?"
done
exit 0
