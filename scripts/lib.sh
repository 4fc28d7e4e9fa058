# Shared by the scripts: the Debian packages the project needs, and set-up.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Building and running.
BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev)
# Testing and measuring: the unit and benchmark libraries, a headless X
# server, real X input and screen reading.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool x11-utils libx11-dev libxtst-dev)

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
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Configures and builds one preset.
build_preset() {
    cmake --preset "$1" -S "$ROOT" >/dev/null
    cmake --build --preset "$1" -j "$(nproc)"
}
