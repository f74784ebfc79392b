#!/usr/bin/env bash
# Sets up, builds, and sends the bundled sample to the local archive
# ("dcmstore://Local") with no archive running: the sender falls back to
# writing the local store directly. The store lives in demo-out/store, set
# through the LocalStoreDir file of a private home in demo-out/home, so the
# real user's files are not touched. Then shows the store that resulted.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build

demo=$PWD/demo-out
rm -rf "$demo"
mkdir -p "$demo/home/.korva"
echo "$demo/store" > "$demo/home/.korva/LocalStoreDir"

echo "== korva-send dcmstore://Local samples/sample.dcm"
status=0
HOME=$demo/home build/src/korva-send dcmstore://Local samples/sample.dcm || status=$?
echo "== exit status: $status"

echo "== the local store in demo-out/store:"
(cd "$demo/store" && find . -mindepth 1 | sort | while read -r entry; do
  if [ -L "$entry" ]; then echo "$entry -> $(readlink "$entry")"; else echo "$entry"; fi
done)

image=$(find "$demo/store/uid" -name 'image_*.dcm' | head -n 1)
echo "== the stored image, in explicit VR little endian with a fresh meta header:"
dcmdump "$image"
exit "$status"
