#!/usr/bin/env bash
# Sets up, builds, and sends the bundled sample to a file:// target, then
# shows what came out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
mkdir -p demo-out
build/src/korva-send file://demo-out/sample-explicit-le.dcm samples/sample.dcm
echo "korva-send wrote demo-out/sample-explicit-le.dcm:"
dcmdump demo-out/sample-explicit-le.dcm
