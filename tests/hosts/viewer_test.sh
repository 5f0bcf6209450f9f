#!/bin/sh
# quenlark-viewer end to end. Usage: viewer_test.sh VIEWER headless|x11
# headless: the options in order with one line each, the exit status, a shot.
# x11 (needs DISPLAY): the window tree, and a resize of the top-level window
# that reaches the control as WM_SIZE.
set -u
viewer=$1
mode=$2
dir=$(mktemp -d /tmp/quenlark-viewer-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
png_size() { /usr/bin/python3 -c 'import sys; from PIL import Image; print("%dx%d" % Image.open(sys.argv[1]).size)' "$1"; }

if [ "$mode" = headless ]; then
  "$viewer" --registry reg --headless register --size 320x200 --get StartLive --set StartLive=1 \
    --call StartLive=a\\,b,c --seconds 0 --shot shot.png release unregister create > out.txt
  rc=$?
  cat > want.txt <<'END'
register -> 0x00000000
create QuenlarkCam.QuenlarkCtrl -> 0x00000000
size 320x200
get StartLive -> 0x80020006
set StartLive -> 0x80020006
call StartLive -> 0x80020006
seconds 0
shot shot.png
release -> 0x00000000
unregister -> 0x00000000
create QuenlarkCam.QuenlarkCtrl -> 0x800401F3
END
  diff want.txt out.txt || fail "lines differ"
  [ "$rc" = 1 ] || fail "exit status $rc after a failed creation"
  [ "$(png_size shot.png)" = 320x200 ] || fail "shot size $(png_size shot.png)"
  "$viewer" --registry reg --headless register --size 0x5 > out.txt || fail "exit status $? with the control created"
  grep -qx 'size 0x5 -> 0x80070057' out.txt || fail "bad size accepted"
  exit 0
fi

[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 77; }
QUENLARK_TRACE=1 QUENLARK_WINDOW=x11 "$viewer" --registry reg register --size 640x480 --seconds 2 --shot out.png \
  > out.txt 2> err.txt &
pid=$!
# Wait for the window, then look at the tree and resize it.
win=""
for _ in $(seq 50); do
  win=$(xdotool search --name '^quenlark-viewer$' 2>/dev/null | head -1)
  [ -n "$win" ] && grep -q 'WM_SIZE 640 x 480' err.txt && break
  sleep 0.1
done
[ -n "$win" ] || fail "no top-level window"
xwininfo -root -tree > tree.txt
xdotool windowsize "$win" 500 300
wait $pid || fail "viewer exit status $?"
grep -A2 '"quenlark-viewer": ()  640x480' tree.txt > top.txt || fail "top-level window not 640x480: $(cat tree.txt)"
grep -q '1 child:' top.txt || fail "no child window"
grep -Eq '^ +0x[0-9a-f]+ \(has no name\): \(\)  640x480\+0\+0' top.txt || fail "child not 640x480: $(cat top.txt)"
grep -q 'CQuenlarkCtrl WM_SIZE 500 x 300' err.txt || fail "resize did not reach the control: $(cat err.txt)"
grep -qx 'shot out.png' out.txt || fail "no shot: $(cat out.txt)"
exit 0
