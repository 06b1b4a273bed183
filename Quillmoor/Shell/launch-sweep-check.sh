#!/bin/sh
# What a killed process left in the library goes at the next launch: plant each kind of hidden
# temporary in a private home's library, start the application, and check that they go while the
# real files stay.
app=$1
home=$(mktemp -d /tmp/quillmoor-sweep-XXXXXX) || exit 1
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
library="$XDG_DATA_HOME/Quillmoor/Library"
bundle="$library/Work.quillmoor"
mkdir -p "$bundle/Snapshots/E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
echo '{}' >"$bundle/Config.json"
echo vars >"$bundle/efi_vars.fd"
echo '{}' >"$bundle/Snapshots/E621E1F8-C36C-495A-93FC-0C247A3E6E5F/Snapshot.json"
uuid() { tr a-z A-Z </proc/sys/kernel/random/uuid; }
leftovers="$library/.Work.quillmoorarchive.$(uuid).partial
$library/.import-$(uuid)
$library/.New.quillmoor.creating-$(uuid)
$library/.Work.quillmoor.new-$(uuid)
$bundle/.Config.json.$(uuid).tmp
$bundle/.efi_vars.fd.$(uuid).tmp
$bundle/Snapshots/.new-$(uuid)
$bundle/Snapshots/.Head.json.$(uuid).tmp"
kept="$bundle/Config.json
$bundle/efi_vars.fd
$bundle/Snapshots/E621E1F8-C36C-495A-93FC-0C247A3E6E5F/Snapshot.json
$library/.hidden.tmp"
echo "$leftovers" | while read -r path; do
    case "$path" in
    *.tmp | *.partial) echo half >"$path" ;;
    *) mkdir -p "$path/Data" ;;
    esac
done
echo x >"$library/.hidden.tmp"
# Made before the application starts, as a killed process's files are.
sleep 1

socket="$XDG_DATA_HOME/Quillmoor/Control/control.sock"
"$app" >"$home/app.log" 2>&1 &
pid=$!
i=0
left=$leftovers
while [ $i -lt 200 ]; do
    left=$(echo "$leftovers" | while read -r path; do [ -e "$path" ] && echo "$path"; done)
    [ -z "$left" ] && [ -S "$socket" ] && break
    sleep 0.1
    i=$((i + 1))
done
kill -TERM $pid
wait $pid
status=0
[ -z "$left" ] || { echo "still there:"; echo "$left"; status=1; }
for path in $kept; do
    [ -e "$path" ] || { echo "removed a real file: $path"; status=1; }
done
[ $status -eq 0 ] || { cat "$home/app.log"; exit 1; }
echo "leftovers swept"
