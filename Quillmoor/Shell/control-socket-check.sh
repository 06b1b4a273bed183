#!/bin/sh
# The application serves the control socket: start it offscreen in a private home, ask it with the
# real tool, quit it, and check that the socket went with it.
app=$1
tool=$2
home=$(mktemp -d /tmp/quillmoor-app-XXXXXX) || exit 1
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
socket="$XDG_DATA_HOME/Quillmoor/Control/control.sock"
"$app" >"$home/app.log" 2>&1 &
pid=$!
i=0
while [ ! -S "$socket" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -S "$socket" ] || { echo "no control socket"; cat "$home/app.log"; kill $pid; exit 1; }
answer=$("$tool" list --json 2>&1)
kill -TERM $pid
wait $pid
echo "$answer"
case "$answer" in
*"isn't running"*) exit 1 ;;
esac
[ ! -e "$socket" ] || { echo "the socket outlived the application"; exit 1; }
echo "served and removed"
