#!/bin/sh
# Runs SCRIPT twice, headless and in a real window on a virtual X server started here
# (Xvfb), each with the input timeline "<name>.timeline" beside it, which must take a
# "screenshot screen.bmp"; the two screenshots must be equal byte for byte, and the window's
# run must end as the headless one does (with its status, not killed by the time limit).
# Usage: x11_screenshot_compare.sh ZRK SCRIPT
set -u
zrk=$1
script=$2
script_dir=$(cd "$(dirname "$script")" && pwd)
name=$(basename "$script" .zrk)
work=$(mktemp -d "${TMPDIR:-/tmp}/zrk-x11-XXXXXX")
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if ! command -v Xvfb > /dev/null; then
  echo "FAIL: Xvfb is missing (scripts/install-deps.sh installs it)"
  exit 1
fi
# Xvfb takes the first free display number itself and writes it to descriptor 9 once it
# listens: tests running side by side never pick the same number and end up sharing (and
# killing) one server.
Xvfb -displayfd 9 -screen 0 800x700x24 -nolisten tcp -noreset 9> "$work/display" > /dev/null 2>&1 &
server=$!
tries=0
while [ $tries -lt 600 ] && kill -0 "$server" 2>/dev/null && ! grep -q . "$work/display"; do
  sleep 0.05
  tries=$((tries + 1))
done
number=$(head -n 1 "$work/display")
if [ -z "$number" ] || ! kill -0 "$server" 2>/dev/null; then
  echo "FAIL: no virtual X server could start"
  exit 1
fi

run() {  # run DISPLAY_KIND FOLDER
  mkdir -p "$2/root"
  cp -R "$script_dir/." "$2/"
  (cd "$2" && DISPLAY=":$number" ZRK_DISPLAY=$1 ZRK_CLOCK=virtual ZRK_AUDIO=null ZRK_INPUT="$name.timeline" \
    ZRK_MSGBOX_LOG="$2/boxes.log" ZRK_ROOT="$2/root" ZRK_PROGRAM="$2/zrk" \
    timeout -k 5 60 "$zrk" "$name.zrk" > "$2/output.log" 2>&1)
}
run headless "$work/headless"
headless_status=$?
run x11 "$work/x11"
x11_status=$?
if [ "$x11_status" -eq 124 ] || [ "$x11_status" -eq 137 ]; then
  echo "FAIL: $name never ended on the x11 display (killed after 60 s)"
  cat "$work/x11/output.log"
  exit 1
fi
if [ "$x11_status" -ne "$headless_status" ]; then
  echo "FAIL: $name ended with status $x11_status on the x11 display, $headless_status headless"
  cat "$work/x11/output.log"
  exit 1
fi
for kind in headless x11; do
  if [ ! -f "$work/$kind/screen.bmp" ]; then
    echo "FAIL: $name took no screenshot on the $kind display"
    cat "$work/$kind/output.log"
    exit 1
  fi
done
if ! cmp -s "$work/headless/screen.bmp" "$work/x11/screen.bmp"; then
  echo "FAIL: $name: the x11 window differs from the headless screen"
  exit 1
fi
echo "PASS: $name"
