#!/bin/sh
# The Debian package as a person gets it. It is made from the install rules, unpacked into a scratch
# root that is then moved (so no path of the build, the source or the unpacking is where the program
# looks), and started offscreen in a private home with the source and build trees hidden behind empty
# folders (in a mount namespace of the user's own). It must find its resources and both agents (the
# Linux tools disc it makes for a VM carries them), answer `quillmoor list`, and pass lintian.
#   package-check.sh CPACK BUILD_DIR SOURCE_DIR
if [ "${1-}" = inside ]; then
    # The program's side, in the namespace: $2 is the installed prefix, $3 the scratch folder.
    prefix=$2
    work=$3
    export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
    export XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/home/run" QT_QPA_PLATFORM=offscreen
    unset DBUS_SESSION_BUS_ADDRESS QUILLMOOR_RESOURCES_DIR
    mkdir -p "$HOME"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    # A Linux VM that takes the tools disc: its start makes the disc from the payload the program found.
    bundle="$XDG_DATA_HOME/Quillmoor/Library/Probe.quillmoor"
    mkdir -p "$bundle"
    cat >"$bundle/Config.json" <<'JSON'
{
  "schemaVersion": 2,
  "id": "3F2B8C1E-5D4A-4E6F-9A7B-8C9D0E1F2A3B",
  "spec": {"name": "Probe", "guest": "linux", "arch": "x86_64", "cpuCount": 1, "memoryMB": 1024, "diskGB": 16},
  "network": {"macAddress": "5e:00:11:22:33:48"},
  "createdAt": "2026-01-01T00:00:00Z",
  "linuxToolsDisc": true
}
JSON
    truncate -s 16G "$bundle/Disk.img"
    socket="$XDG_DATA_HOME/Quillmoor/Control/control.sock"
    "$prefix/bin/Quillmoor" >"$work/app.log" 2>&1 &
    app=$!
    i=0
    while [ ! -S "$socket" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
    status=0
    if [ ! -S "$socket" ]; then
        echo "the installed application opened no control socket"
        status=1
    else
        # The library is read after the socket opens.
        i=0
        while :; do
            listed=$("$prefix/bin/quillmoor" list 2>&1)
            answered=$?
            case "$listed" in *Probe*) break ;; esac
            [ $i -lt 100 ] || { echo "quillmoor list doesn't show the VM (status $answered): $listed"; status=1; break; }
            sleep 0.1
            i=$((i + 1))
        done
        [ "${answered:-1}" -eq 0 ] || { echo "quillmoor list failed: $listed"; status=1; }
        timeout 120 "$prefix/bin/quillmoor" start Probe --headless >"$work/start.log" 2>&1
        i=0
        while [ -z "$(ls "$XDG_DATA_HOME"/Quillmoor/LinuxTools/QuillmoorLinuxTools-*.iso 2>/dev/null)" ] && [ $i -lt 300 ]; do
            sleep 0.1
            i=$((i + 1))
        done
        timeout 60 "$prefix/bin/quillmoor" stop Probe --force >/dev/null 2>&1
    fi
    kill -TERM $app 2>/dev/null
    wait $app
    disc=$(ls "$XDG_DATA_HOME"/Quillmoor/LinuxTools/QuillmoorLinuxTools-*.iso 2>/dev/null)
    if [ -z "$disc" ]; then
        echo "the installed application made no Linux tools disc"
        cat "$work/start.log" "$work/app.log"
        exit 1
    fi
    mkdir "$work/disc"
    xorriso -osirrox on -indev "$disc" -extract / "$work/disc" >/dev/null 2>&1 || { echo "can't read $disc"; exit 1; }
    tools="$prefix/share/quillmoor/resources/LinuxAgentTools"
    for name in quillmoor-agent-x86_64 quillmoor-agent-aarch64 quillmoor-agent.service quillmoor-agent.openrc \
        quillmoor-agent.conf quillmoor-install.sh; do
        found=$(find "$work/disc" -iname "$name" | head -n 1)
        if [ -z "$found" ] || ! cmp -s "$found" "$tools/$name"; then
            echo "the tools disc lacks the package's $name"
            status=1
        fi
    done
    [ $status -eq 0 ] || cat "$work/app.log"
    exit $status
fi

set -u
cpack=$1
build=$2
source=$3
work=$(mktemp -d /tmp/quillmoor-package-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
status=0

# gzip rather than xz: the check needn't spend a minute compressing.
started=$(date +%s)
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; echo "cpack failed"; exit 1; }
deb=$(ls "$work"/out/quillmoor_*.deb)
echo "made $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB) in $(($(date +%s) - started)) s"
lintian --fail-on error --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 &
lintian=$!

dpkg-deb -x "$deb" "$work/unpacked"
mkdir -p "$work/moved"
mv "$work/unpacked" "$work/moved/elsewhere"
prefix="$work/moved/elsewhere/usr"
for file in bin/Quillmoor bin/quillmoor libexec/quillmoor/qlm-launch share/applications/quillmoor.desktop \
    share/icons/hicolor/scalable/apps/quillmoor.svg share/mime/packages/quillmoor.xml \
    share/metainfo/app.tarnwell.quillmoor.metainfo.xml share/quillmoor/resources/LinuxCatalog.json \
    share/quillmoor/resources/CloudImages.json share/quillmoor/resources/RestoreImages.json \
    share/man/man1/Quillmoor.1.gz share/man/man1/quillmoor.1.gz; do
    [ -s "$prefix/$file" ] || { echo "the package lacks /usr/$file"; status=1; }
done
desktop-file-validate "$prefix/share/applications/quillmoor.desktop" || status=1
# The tool's manual page is its help: every command the help lists is there.
for command in $("$build/cli/quillmoor" --help | sed -n 's/^  quillmoor \([a-z]*\).*/\1/p'); do
    zcat "$prefix/share/man/man1/quillmoor.1.gz" | grep -q "^\.B \"quillmoor $command" ||
        { echo "quillmoor(1) lacks $command"; status=1; }
done
# Only Arm guests need the Arm emulator and firmware: on other hosts the package recommends them.
if [ "$(dpkg-deb -f "$deb" Architecture)" != arm64 ]; then
    for package in qemu-system-arm qemu-efi-aarch64; do
        dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -qx " *$package" && { echo "the package depends on $package"; status=1; }
        dpkg-deb -f "$deb" Recommends | tr ',' '\n' | grep -qx " *$package" || { echo "the package doesn't recommend $package"; status=1; }
    done
fi
# dpkg-shlibdeps names the libraries the programs link, libdeflate among them.
dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -q '^ *libdeflate0\b' || { echo "the package doesn't depend on libdeflate0"; status=1; }
grep -qx 'Exec=/usr/bin/Quillmoor %U' "$prefix/share/applications/quillmoor.desktop" ||
    { echo "the desktop entry doesn't start /usr/bin/Quillmoor"; status=1; }
appstreamcli validate --no-net "$prefix/share/metainfo/app.tarnwell.quillmoor.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log"; status=1; }

cp "$0" "$work/check.sh"
# Not even the working folder is left in the trees.
cd "$work" || exit 1
# mount(8) refuses anyone but root, so the trees are hidden as root of a namespace of our own,
# and the program then runs in a namespace nested in it as the user who runs this, as a person would.
if unshare --user --map-root-user --mount true 2>/dev/null; then
    hide="mount -t tmpfs -o ro none \"\$1\" && mount -t tmpfs -o ro none \"\$2\" 2>/dev/null;"
    hide="$hide [ ! -e \"\$1/CMakeLists.txt\" ] && [ ! -e \"\$2/CMakeCache.txt\" ] || { echo 'the trees are still there'; exit 1; };"
    as_user="unshare --user --map-user=$(id -u) --map-group=$(id -g)"
    unshare --user --map-root-user --mount sh -c "$hide exec $as_user sh \"\$3\" inside \"\$4\" \"\$5\"" sh \
        "$source" "$build" "$work/check.sh" "$prefix" "$work" || status=1
else
    echo "note: no user namespace here, so the trees stay in place; the program runs from a moved copy"
    sh "$work/check.sh" inside "$prefix" "$work" || status=1
fi

wait $lintian
linted=$?
grep -E '^[EW]: ' "$work/lintian.log"
[ $linted -eq 0 ] || { echo "lintian reports errors"; cat "$work/lintian.log"; status=1; }
# Warnings are ours to mend too (the overrides name the few that are by design). The test build links
# its sanitized programs without PIE, which the package's own Release build has.
grep -E '^W: ' "$work/lintian.log" | grep -qv ' hardening-no-pie ' && { echo "lintian warns"; status=1; }
[ $status -eq 0 ] && echo "package installed and found its files in $(($(date +%s) - started)) s"
exit $status
