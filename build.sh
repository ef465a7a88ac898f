#!/usr/bin/env bash
# Builds Brevant on Debian 12. Usage:
#   ./build.sh run    install missing Debian packages, build, start Brevant
#   ./build.sh test   install missing Debian packages, build, run every test
#   ./build.sh build  install missing Debian packages and build only
# BUILD_DIR (default ./build) and BUILD_JOBS (default: number of cores) may be set.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libgtest-dev libgmock-dev socat util-linux)
BUILD_DIR=${BUILD_DIR:-build}
BUILD_JOBS=${BUILD_JOBS:-$(nproc)}

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        "${sudo[@]}" apt-get update -q || true
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
    fi
}

build() {
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$BUILD_DIR" -j "$BUILD_JOBS"
}

case "${1:-}" in
run)
    install_missing
    build
    exec "$BUILD_DIR/Brevant"
    ;;
test)
    install_missing
    build
    cd "$BUILD_DIR"
    QT_QPA_PLATFORM=offscreen ctest -j "$BUILD_JOBS" --output-on-failure --timeout 300
    ;;
build)
    install_missing
    build
    ;;
*)
    sed -n '2,6p' "$0"
    exit 2
    ;;
esac
