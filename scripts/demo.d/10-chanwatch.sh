#!/usr/bin/env bash
# chanwatch on a sample RDS reception recorded as 6-byte chip records.
set -euo pipefail
capture=$(mktemp)
trap 'rm -f "$capture"' EXIT
"$BUILD/samples/rds_capture_gen" >"$capture"
echo "== chanwatch: decoding a sample RDS reception ($(stat -c %s "$capture") bytes of chip records)"
echo "\$ chanwatch -d capture.bin"
"$BUILD/utils/rds/chanwatch" -d "$capture" 2>&1 | tr '\r' '\n'
