#!/bin/sh
# Installs the Quillmoor agent from the disc this script is on, for the guest's processor and init
# system; "--uninstall" removes what it installed. Run as root.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
program=/usr/local/sbin/quillmoor-agent
unit=/etc/systemd/system/quillmoor-agent.service
script=/etc/init.d/quillmoor-agent
config=/etc/quillmoor-agent.conf

has_systemd() {
    [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1
}

has_openrc() {
    command -v rc-update >/dev/null 2>&1 && command -v rc-service >/dev/null 2>&1
}

if [ "$(id -u)" -ne 0 ]; then
    echo "quillmoor-install: run this as root (sudo)" >&2
    exit 1
fi

if [ "${1:-}" = "--uninstall" ]; then
    if has_systemd; then
        systemctl --no-reload disable --now quillmoor-agent.service >/dev/null 2>&1 || true
        rm -f "$unit"
        systemctl daemon-reload || true
    fi
    if has_openrc; then
        rc-service quillmoor-agent stop >/dev/null 2>&1 || true
        rc-update del quillmoor-agent default >/dev/null 2>&1 || true
        rm -f "$script"
    fi
    rm -f "$program"
    echo "quillmoor-install: the Quillmoor agent was removed; $config was kept"
    exit 0
fi

case "$(uname -m)" in
x86_64 | amd64) arch=x86_64 ;;
aarch64 | arm64) arch=aarch64 ;;
*)
    echo "quillmoor-install: no agent for this processor ($(uname -m))" >&2
    exit 1
    ;;
esac

mkdir -p "$(dirname "$program")"
# A copy beside the target, then a rename: a running agent keeps its old file until it restarts.
cp "$here/quillmoor-agent-$arch" "$program.new"
chmod 0755 "$program.new"
mv -f "$program.new" "$program"
# The seed of a cloud-image VM has written the configuration already; it stays.
if [ ! -e "$config" ]; then
    cp "$here/quillmoor-agent.conf" "$config"
    chmod 0644 "$config"
fi

if has_systemd; then
    cp "$here/quillmoor-agent.service" "$unit"
    chmod 0644 "$unit"
    # One reload: enable would reload the manager again, which takes seconds on a slow guest.
    systemctl daemon-reload
    systemctl --no-reload enable quillmoor-agent.service >/dev/null 2>&1
    systemctl restart quillmoor-agent.service
elif has_openrc; then
    cp "$here/quillmoor-agent.openrc" "$script"
    chmod 0755 "$script"
    rc-update add quillmoor-agent default >/dev/null 2>&1 || true
    rc-service quillmoor-agent restart
else
    echo "quillmoor-install: neither systemd nor OpenRC runs here; start $program at boot yourself" >&2
    exit 1
fi
echo "quillmoor-install: the Quillmoor agent is installed and running"
