#!/usr/bin/env bash
# Builds Brevant on Debian 12. Usage:
#   ./build.sh run    install missing Debian packages, build, start Brevant
#   ./build.sh test   install missing Debian packages, build, run every test
#   ./build.sh build  install missing Debian packages and build only
#   ./build.sh fuzz [RUNS]  build the fuzz targets with clang (in FUZZ_DIR) and run each
#                     for RUNS inputs (default 1000000); `test` also runs each briefly first
# BUILD_DIR (default ./build), FUZZ_DIR (default ./build-fuzz), BUILD_JOBS (default: number of
# cores) and FUZZ_SMOKE_RUNS (runs per target in `test`, default 5000) may be set.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libgtest-dev libgmock-dev socat util-linux clang-14 libclang-rt-14-dev
          xvfb dbus at-spi2-core python3-pyatspi xdotool poppler-utils
          desktop-file-utils libglib2.0-bin dpkg-dev lintian devscripts man-db python3-serial
          tshark python3-pymodbus qemu-system-x86 linux-image-amd64 busybox-static cpio systemd
          openssh-server)
BUILD_DIR=${BUILD_DIR:-build}
BUILD_JOBS=${BUILD_JOBS:-$(nproc)}
FUZZ_DIR=${FUZZ_DIR:-build-fuzz}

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

# The fuzz targets: every file compiled by clang with ASan, UBSan and libFuzzer's coverage.
fuzz() {
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$FUZZ_DIR" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVANT_FUZZ=ON -DBUILD_TESTING=OFF
    cmake --build "$FUZZ_DIR" -j "$BUILD_JOBS" --target fuzz_targets
    fuzz/run.sh "$FUZZ_DIR" "$1"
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
    # A short run of each fuzz target first, so that ctest's summary closes the output.
    fuzz "${FUZZ_SMOKE_RUNS:-5000}"
    cd "$BUILD_DIR"
    QT_QPA_PLATFORM=offscreen ctest -j "$BUILD_JOBS" --output-on-failure --timeout 300
    ;;
fuzz)
    install_missing
    fuzz "${2:-1000000}"
    ;;
build)
    install_missing
    build
    ;;
*)
    sed -n '2,10p' "$0"
    exit 2
    ;;
esac
