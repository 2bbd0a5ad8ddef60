#!/usr/bin/env bash
# devconform on its simulated nodes: a TV card, an FM receiver and an FM
# transmitter, then the TV card with a fault injected.
set -uo pipefail
echo "== devconform --simulate"
"$BUILD/utils/devconform/devconform" --simulate
echo "exit status $?"
echo
echo "== devconform --simulate=video --sim-fault VIDIOC_G_INPUT:EIO"
"$BUILD/utils/devconform/devconform" --simulate=video --sim-fault VIDIOC_G_INPUT:EIO | grep -E 'fail|FAIL|Total'
echo "exit status ${PIPESTATUS[0]}"
