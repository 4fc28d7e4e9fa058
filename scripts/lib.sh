# Shared by the scripts: the Debian packages the project needs, and set-up.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Building and running; libxcb for the state of the connection to the X server
# and the window functions asked of the window manager.
BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev libjpeg62-turbo-dev libxcb1-dev)
# Testing and measuring: the unit and benchmark libraries, a headless X
# server, real X input and screen reading, keyboard layouts (setxkbmap), real
# window managers and the tools that drive them and set the desktop's resources;
# for desktop sessions a settings daemon, Qt's GTK theme (which the viewer must
# leave unloaded), and a headless Wayland compositor with Xwayland and Qt's
# Wayland platform.
# Packing the viewer as a Debian package (scripts/package): dpkg-shlibdeps
# finds its library dependencies, and CPack runs `file` to find the programs
# to give it.
PACKAGE_PACKAGES=(dpkg-dev file)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool libx11-dev x11-xkb-utils xkb-data metacity
    openbox wmctrl x11-xserver-utils xsettingsd qt6-gtk-platformtheme weston xwayland qt6-wayland
    # The install tests: the package tools, the validators of menu entries
    # and AppStream metadata, and xprop and xwininfo to read the window.
    "${PACKAGE_PACKAGES[@]}" desktop-file-utils appstream x11-utils)

# Installs whichever of the given packages are missing; quiet when none are.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    ((${#missing[@]})) || return 0
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    echo "Installing: ${missing[*]}" >&2
    # Another install may hold the package lock for a while: wait for it.
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
}

# Configures and builds one preset.
build_preset() {
    cmake --preset "$1" -S "$ROOT" >/dev/null
    cmake --build --preset "$1" -j "$(nproc)"
}

# Starts a headless X server on a display nobody uses; sets XVFB_PID and
# XVFB_DISPLAY (":N"). Its files go to the folder $1. Fails when it does not
# start within 10 s.
start_xvfb() {
    local dir=$1 number _
    # Xvfb picks the display itself and writes its number once it accepts clients.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [[ -s $dir/display ]] && break
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    if ! read -r number <"$dir/display"; then
        cat "$dir/xvfb.log" >&2
        return 1
    fi
    XVFB_DISPLAY=":$number"
}
