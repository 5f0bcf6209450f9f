#!/bin/sh
# quenlark-viewer end to end. Usage: viewer_test.sh VIEWER headless|x11
# headless: the options in order with one line each, the exit status, a shot.
# x11 (needs DISPLAY): the window tree, and a resize of the top-level window
# that reaches the control as WM_SIZE.
# mouse: --mouse and --menu headless: events, an area drawn with the left
# button, the wheel, the custom and the built-in pop-up menus.
# picture (needs DISPLAY): a PPM handed in with --picture shows the same
# pixels in an X window as headless, the view rectangle inside BackColor.
set -u
viewer=$1
mode=$2
dir=$(mktemp -d /tmp/quenlark-viewer-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
png_size() { /usr/bin/python3 -c 'import sys; from PIL import Image; print("%dx%d" % Image.open(sys.argv[1]).size)' "$1"; }

if [ "$mode" = headless ]; then
  "$viewer" --registry reg --headless register --size 320x200 --get NoSuchMember --set NoSuchMember=1 \
    --call NoSuchMember=a\\,b,c --seconds 0 --shot shot.png release unregister create > out.txt
  rc=$?
  cat > want.txt <<'END'
register -> 0x00000000
create QuenlarkCam.QuenlarkCtrl -> 0x00000000
size 320x200
get NoSuchMember -> 0x80020006
set NoSuchMember -> 0x80020006
call NoSuchMember -> 0x80020006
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
  # --help lists every option of the step table and runs nothing else.
  "$viewer" --registry reg --headless register --help > help.txt || fail "--help: exit status $?"
  head -n 1 help.txt | grep -q '^usage: quenlark-viewer' || fail "--help: $(head -n 1 help.txt)"
  ! grep -q '^register ->' help.txt || fail "--help ran an option"
  for o in --registry register unregister create release --set --get --call --size --seconds --shot --picture \
      --headless --mouse --menu --command --dialog --demo --help; do
    grep -q "^  $o " help.txt || fail "--help does not list $o"
  done
  printf 'P6\n2 2\n255\n' > cut.ppm
  "$viewer" --registry reg --headless --picture missing.ppm --picture cut.ppm > out.txt
  grep -qx 'picture missing.ppm -> 0x80070005' out.txt || fail "missing file: $(cat out.txt)"
  grep -qx 'picture cut.ppm -> 0x80070057' out.txt || fail "cut file: $(cat out.txt)"
  exit 0
fi

if [ "$mode" = mouse ]; then
  "$viewer" --registry reg --headless register --size 320x240 --set ViewWidth=320 --set ViewHeight=240 \
    --call SetVMDScaleMAX=0,0,319,239 --set VmdEnable=1 --mouse ldown:20,30 --mouse move:60,70:shift \
    --mouse lup:120,100 --call GetVMDArea=0,2 --set WheelZoomMode=1 --mouse wheelup:50,50:ctrl \
    --mouse wheeldown:-5,50 --mouse mdown:7,8:shift+ctrl --mouse mup:7,8 --set MenuEnable=1 \
    --call SetMenuItem=1,One --call 'SetMenuItem=3,T;\\h\,ree' --menu 3 --mouse rdown:40,50 \
    --mouse rup:40,50 --call SetMenuItem=0, --menu 32768 --mouse rdown:100,50 --mouse rup:100,50 \
    --menu 0 --mouse rdown:200,50 --mouse bogus:1,2 --menu x unregister > out.txt || fail "exit status $?"
  cat > want.txt <<'END'
register -> 0x00000000
create QuenlarkCam.QuenlarkCtrl -> 0x00000000
size 320x240
set ViewWidth -> 0x00000000
set ViewHeight -> 0x00000000
call SetVMDScaleMAX -> 0x00000000
set VmdEnable -> 0x00000000
event MouseDown 1 0 20 30
mouse ldown:20,30
event MouseMove 1 1 60 70
mouse move:60,70
event MouseUp 1 0 120 100
mouse lup:120,100
call GetVMDArea -> 0x00000000 result=120
set WheelZoomMode -> 0x00000000
event MouseWheelEvent 4 2 50 50 120
mouse wheelup:50,50
mouse wheeldown:-5,50
event MouseDown 4 3 7 8
mouse mdown:7,8
event MouseUp 4 0 7 8
mouse mup:7,8
set MenuEnable -> 0x00000000
call SetMenuItem -> 0x00000000 result=0
call SetMenuItem -> 0x00000000 result=0
menu 3
event MouseDown 2 0 40 50
event MenuSelect 3
mouse rdown:40,50
popup 1=One;3=T\;\\h,ree
event MouseUp 2 0 40 50
mouse rup:40,50
call SetMenuItem -> 0x00000000 result=0
menu 32768
event MouseDown 2 0 100 50
mouse rdown:100,50
popup 32768=Print(&P);32769=Save(&S)
event MouseUp 2 0 100 50
mouse rup:100,50
menu 0
event MouseDown 2 0 200 50
mouse rdown:200,50
popup 32768=Print(&P);32769=Save(&S)
mouse bogus:1,2 -> 0x80070057
menu x -> 0x80070057
unregister -> 0x00000000
END
  diff want.txt out.txt || fail "lines differ"
  exit 0
fi

if [ "$mode" = picture ]; then
  [ -n "${DISPLAY:-}" ] || { echo "no display"; exit 77; }
  /usr/bin/python3 -c '
import numpy as np; from PIL import Image
y, x = np.mgrid[0:300, 0:400]
Image.fromarray(np.stack([x * 255 // 400, y * 255 // 300, (x * 7 + y * 3) % 256], -1).astype(np.uint8)).save("p.ppm")'
  opts="--size 800x600 --set ImageFormat=1 --set ViewWidth=640 --set ViewHeight=480 --set BackColor=0x804020"
  for w in headless x11; do
    QUENLARK_WINDOW=$w "$viewer" --registry reg register $opts --picture p.ppm --shot $w.png \
      --set ShowStreamStatus=2 --picture p.ppm --shot $w-status.png > $w.txt || fail "$w exit status"
    [ "$(grep -cx 'picture p.ppm' $w.txt)" = 2 ] || fail "$w: $(cat $w.txt)"
  done
  /usr/bin/python3 -c '
import sys, numpy as np; from PIL import Image
h, x = (np.asarray(Image.open(f).convert("RGB")).astype(int) for f in ("headless.png", "x11.png"))
if h.shape != (600, 800, 3) or (h != x).any(): sys.exit("x11 differs from headless at %d pixels" % (h != x).any(-1).sum())
back = np.array([0x20, 0x40, 0x80])
outside = np.ones((600, 800), bool); outside[:480, :640] = False
if (h[outside] != back).any(): sys.exit("BackColor missing around the view")
src = np.asarray(Image.open("p.ppm")).astype(int)
ys = (np.arange(480) * 300 // 480); xs = (np.arange(640) * 400 // 640)
if np.abs(h[:480, :640] - src[ys][:, xs]).max() > 40: sys.exit("picture not in the view rectangle")
h, x = (np.asarray(Image.open(f).convert("RGB")).astype(int) for f in ("headless-status.png", "x11-status.png"))
if (h != x).any(): sys.exit("status rows differ from headless")
rows = [((h[i * 480 // 7:(i + 1) * 480 // 7, 320:640] == [255, 0, 255]).all(-1)).any() for i in range(7)]
if not all(rows): sys.exit("status rows missing: %s" % rows)
' || fail "shots"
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
