#!/bin/sh
# The desktop entry as scripts/run and the package write it (resources/desktop/DesktopEntry.cmake):
# the validator takes it for programs at plain and awkward paths alike, and a quillmoor: link and an
# archive reach the program through xdg-open without a desktop environment (its own fallback, as
# under a plain window manager) and through gio open.
#   desktop-open-check.sh CMAKE SOURCE_DIR
cmake=$1
source=$2
data=$(mktemp -d /tmp/quillmoor-open-XXXXXX) || exit 1
trap 'rm -rf "$data"' EXIT
export HOME="$data/home" XDG_DATA_HOME="$data/home/data" XDG_CONFIG_HOME="$data/home/config"
export XDG_DATA_DIRS=/usr/share XDG_CONFIG_DIRS=/etc/xdg
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION DBUS_SESSION_BUS_ADDRESS BROWSER
status=0
entry() { "$cmake" -DTEMPLATE="$source/resources/desktop/quillmoor.desktop.in" -DPROGRAM="$1" -DOUTPUT="$2" \
    -P "$source/resources/desktop/DesktopEntry.cmake"; }

# Quoted only where the path needs it; read back by GLib's parser to the same path.
for program in /usr/bin/Quillmoor "$data/plain-path_1.0/Quillmoor" "$data/with space/Quillmoor" \
    "$data/odd \$dollar \`tick\` \"quote\" back\\slash 50%/Quillmoor"; do
    entry "$program" "$data/check.desktop" || exit 1
    desktop-file-validate "$data/check.desktop" || { echo "invalid for $program"; status=1; }
    exec_line=$(sed -n 's/^Exec=//p' "$data/check.desktop")
    case "$program" in
    *[!A-Za-z0-9/._-]*) ;;
    *) [ "$exec_line" = "$program %U" ] || { echo "quoted needlessly: $exec_line"; status=1; } ;;
    esac
done

# A stand-in for the program that notes what it was asked to open.
mkdir -p "$data/bin" "$data/with space" "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/mime/packages" "$XDG_CONFIG_HOME"
cat >"$data/bin/Quillmoor" <<STUB
#!/bin/sh
printf '%s\n' "\$@" >>"$data/opened"
STUB
chmod +x "$data/bin/Quillmoor"
cp "$data/bin/Quillmoor" "$data/with space/Quillmoor"
cp "$source/resources/desktop/quillmoor.xml" "$XDG_DATA_HOME/mime/packages/"
update-mime-database "$XDG_DATA_HOME/mime" >/dev/null 2>&1
printf 'QLMARC01\0\0\0\0' >"$data/Lab Box.quillmoorarchive"
link='quillmoor://open?name=Lab%20Box'

opens() { # program opener...
    program=$1
    shift
    entry "$program" "$XDG_DATA_HOME/applications/quillmoor.desktop" || exit 1
    update-desktop-database "$XDG_DATA_HOME/applications" >/dev/null 2>&1
    xdg-mime default quillmoor.desktop x-scheme-handler/quillmoor application/x-quillmoor-archive
    for target in "$link" "$data/Lab Box.quillmoorarchive"; do
        rm -f "$data/opened"
        DISPLAY=:48 "$@" "$target" >"$data/open.log" 2>&1
        i=0
        while [ ! -s "$data/opened" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
        [ "$(cat "$data/opened" 2>/dev/null)" = "$target" ] || {
            echo "$* didn't hand $target to $program:"
            cat "$data/open.log" "$data/opened" 2>/dev/null
            status=1
        }
    done
}
opens "$data/bin/Quillmoor" xdg-open
opens "$data/bin/Quillmoor" gio open
opens "$data/with space/Quillmoor" gio open
[ $status -eq 0 ] && echo "desktop entry opens links and archives"
exit $status
