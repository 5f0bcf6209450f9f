#!/usr/bin/env bash
# The main job: builds the control and its host, registers the control in a
# registry of this checkout and creates it by its ProgID.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake -S . -B build -G Ninja
ninja -C build
export QUENLARK_REGISTRY=${QUENLARK_REGISTRY:-$PWD/build/registry}
build/bin/quenlark-viewer register
exec build/bin/quenlark-viewer "$@"
