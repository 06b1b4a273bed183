#!/bin/sh
# The application in a Wayland session: start a headless weston in a private home, start the
# application on Qt's Wayland platform, ask it with the real tool, and read the protocol the
# application sent to find the first-run welcome sheet made a child of the library window, which
# is what keeps it over that window on a Wayland desktop. Exit 77 (skipped) only when weston can't
# start here.
weston=$1
app=$2
tool=$3
home=$(mktemp -d /tmp/quillmoor-wayland-XXXXXX) || exit 1
trap 'kill $app_pid $weston_pid 2>/dev/null; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

"$weston" --backend=headless-backend.so --socket=quillmoor-check --idle-time=0 --no-config \
  >"$home/weston.log" 2>&1 &
weston_pid=$!
i=0
while [ ! -S "$XDG_RUNTIME_DIR/quillmoor-check" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
if [ ! -S "$XDG_RUNTIME_DIR/quillmoor-check" ]; then
  echo "skipped: weston couldn't start a headless session here"
  cat "$home/weston.log"
  exit 77
fi

# The client's side of the protocol, one request or event a line.
WAYLAND_DISPLAY=quillmoor-check QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client "$app" >"$home/app.log" 2>&1 &
app_pid=$!
socket="$XDG_DATA_HOME/Quillmoor/Control/control.sock"
i=0
while [ ! -S "$socket" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
[ -S "$socket" ] || { echo "no control socket"; grep -v '^\[' "$home/app.log"; exit 1; }
answer=$("$tool" list --json 2>&1)
echo "$answer"
case "$answer" in
*"isn't running"* | "") echo "the tool got no answer"; exit 1 ;;
esac

i=0
while ! grep -q 'set_title("Welcome to Quillmoor")' "$home/app.log" && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
sheet=$(sed -n 's/.*-> xdg_toplevel@\([0-9]*\)\.set_title("Welcome to Quillmoor").*/\1/p' "$home/app.log" | head -n 1)
[ -n "$sheet" ] || { echo "the welcome sheet never showed"; grep -v '^\[' "$home/app.log"; exit 1; }
parent=$(sed -n "s/.*-> xdg_toplevel@$sheet\.set_parent(xdg_toplevel@\([0-9]*\)).*/\1/p" "$home/app.log" | head -n 1)
[ -n "$parent" ] || { echo "the welcome sheet is a window of its own, with no parent"; exit 1; }
title=$(sed -n "s/.*-> xdg_toplevel@$parent\.set_title(\"\(.*\)\").*/\1/p" "$home/app.log" | head -n 1)
[ "$title" = "Quillmoor" ] || { echo "the welcome sheet's parent is \"$title\", not the library window"; exit 1; }
kill -TERM $app_pid
wait $app_pid
echo "sheet over its window"
