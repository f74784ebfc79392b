#!/usr/bin/env bash
# Regenerates samples/sample.dcm (implicit VR little endian) from its dump.
set -euo pipefail
cd "$(dirname "$0")/.."
dump2dcm --write-xfer-implicit samples/sample.dump samples/sample.dcm
