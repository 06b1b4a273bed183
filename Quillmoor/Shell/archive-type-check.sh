#!/bin/sh
# The archive's file type as scripts/run installs it: the desktop's database takes it without a
# complaint, GIO names archives by extension and by their first bytes, and the desktop entry
# claims the type.
update=$1
gio=$2
types=$3
entry=$4
data=$(mktemp -d /tmp/quillmoor-mime-XXXXXX) || exit 1
trap 'rm -rf "$data"' EXIT
export XDG_DATA_HOME="$data"
mkdir -p "$data/mime/packages"
cp "$types" "$data/mime/packages/quillmoor.xml"
complaints=$("$update" "$data/mime" 2>&1) || { echo "$complaints"; exit 1; }
[ -z "$complaints" ] || { echo "$complaints"; exit 1; }
printf 'QLMARC01\0\0\0\0' >"$data/Lab.quillmoorarchive"
printf 'QLMARC01\0\0\0\0' >"$data/renamed"
for file in "$data/Lab.quillmoorarchive" "$data/renamed"; do
    type=$("$gio" info -a standard::content-type "$file" | sed -n 's/^ *standard::content-type: //p')
    [ "$type" = application/x-quillmoor-archive ] || { echo "$file is $type"; exit 1; }
done
grep -q '^MimeType=.*application/x-quillmoor-archive;' "$entry" || { echo "the desktop entry doesn't open archives"; exit 1; }
echo "archive type installed"
