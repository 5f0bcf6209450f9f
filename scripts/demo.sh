#!/usr/bin/env bash
# The main job: builds the control, its host and the simulated camera,
# registers the control in a registry of this checkout and shows the camera's
# live pictures in the viewer (quenlark-viewer --demo), saving what the window
# shows to build/demo.png. With arguments, runs the viewer with them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake -S . -B build -G Ninja
ninja -C build
export QUENLARK_REGISTRY=${QUENLARK_REGISTRY:-$PWD/build/registry}
build/bin/quenlark-viewer register
if [ $# -gt 0 ]; then
  exec build/bin/quenlark-viewer "$@"
fi

window=()
[ -n "${DISPLAY:-}" ] || window=(--headless)
build/bin/quenlark-viewer "${window[@]}" --demo --seconds "${DEMO_SECONDS:-10}" --shot build/demo.png \
  --get FrameNumber | tee build/demo.txt
if ! grep -q '^call StartLive -> 0x00000000' build/demo.txt; then
  # A build without the JPEG player: camsim's still picture, handed in as decoded.
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  build/bin/camsim --port 0 >"$work/camsim.out" 2>/dev/null &
  camsim=$!
  trap 'kill $camsim 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 50); do
    grep -q 'listening on' "$work/camsim.out" 2>/dev/null && break
    sleep 0.1
  done
  url=$(sed -n 's/^camsim listening on //p' "$work/camsim.out")
  curl -sf "$url/still?size=640x480" -o "$work/still.jpg"
  ffmpeg -loglevel error -y -i "$work/still.jpg" -f image2 -vcodec ppm "$work/still.ppm"
  build/bin/quenlark-viewer "${window[@]}" --size 800x600 --set ImageFormat=1 \
    --set ViewWidth=640 --set ViewHeight=480 --picture "$work/still.ppm" \
    --seconds "${DEMO_SECONDS:-10}" --shot build/demo.png
fi
echo "demo picture: build/demo.png"
