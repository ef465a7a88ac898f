#!/bin/bash
# Makes the guest's initramfs for the real-driver tests:
#   make_image.sh RELAY OUTDIR [KERNEL_VERSION]
# OUTDIR/initramfs.cpio holds static busybox as the shell, RELAY (stripped) with every library
# ldd lists and the loader, the kernel modules for the USB adapter (xHCI host controller,
# usbserial, ftdi_sio and what they need, in load order), guestprobe built static, and /init,
# which runs a line-per-command shell on ttyS0. OUTDIR/image.env names the kernel to boot.
# Without KERNEL_VERSION the newest /boot/vmlinuz-* that has its modules is taken.
# Exit status 2 when something it needs is missing, with the Debian package to install.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
RELAY="${1:?usage: make_image.sh RELAY OUTDIR [KERNEL_VERSION]}"
OUT="${2:?usage: make_image.sh RELAY OUTDIR [KERNEL_VERSION]}"
KVER="${3:-}"

missing() {
    echo "make_image.sh: $1" >&2
    exit 2
}

[ -x "$RELAY" ] || missing "no program at $RELAY"
if [ -z "$KVER" ]; then
    for k in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sed 's|/boot/vmlinuz-||' | sort -V); do
        [ -d "/lib/modules/$k/kernel" ] && KVER="$k"
    done
fi
[ -n "$KVER" ] && [ -r "/boot/vmlinuz-$KVER" ] ||
    missing "no readable guest kernel with modules in /boot (apt-get install linux-image-amd64)"
BUSYBOX="$(command -v busybox || true)"
[ -n "$BUSYBOX" ] && ! ldd "$BUSYBOX" >/dev/null 2>&1 ||
    missing "busybox is missing or not static (apt-get install busybox-static)"
command -v cpio >/dev/null || missing "cpio is missing (apt-get install cpio)"
command -v cc >/dev/null || missing "no C compiler (apt-get install gcc)"

mkdir -p "$OUT"
STAGE="$(mktemp -d "$OUT/stage.XXXXXX")"
trap 'rm -rf "$STAGE"' EXIT
ROOT="$STAGE/root"
mkdir -p "$ROOT"/{bin,proc,sys,dev,tmp,modules,opt/brevant,lib64}
cp "$BUSYBOX" "$ROOT/bin/busybox"
ln -s busybox "$ROOT/bin/sh"

# The program and its libraries at the paths ldd gives, stripped: a smaller image boots faster.
cp "$RELAY" "$ROOT/opt/brevant/brevant-relay"
strip "$ROOT/opt/brevant/brevant-relay"
for lib in $(ldd "$RELAY" | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'); do
    mkdir -p "$ROOT$(dirname "$lib")"
    cp -L "$lib" "$ROOT$lib"
    strip --strip-unneeded "$ROOT$lib" 2>/dev/null || true
done
cp -L /lib64/ld-linux-x86-64.so.2 "$ROOT/lib64/" # the loader path written into the program

# Kernel modules in load order, as modprobe resolves them for the guest's kernel.
: >"$ROOT/modules/order"
modules="$(modprobe -S "$KVER" --show-depends -a xhci_pci ftdi_sio |
    awk '$1 == "insmod" {print $2}')"
for ko in $modules; do
    name="$(basename "$ko")"
    case "$ko" in
    *.ko.xz) name="${name%.xz}" && xz -dc "$ko" >"$ROOT/modules/$name" ;;
    *.ko.zst) name="${name%.zst}" && zstd -qdc "$ko" >"$ROOT/modules/$name" ;;
    *) cp "$ko" "$ROOT/modules/$name" ;;
    esac
    grep -qx "$name" "$ROOT/modules/order" || echo "$name" >>"$ROOT/modules/order"
done
grep -qx ftdi_sio.ko "$ROOT/modules/order" || missing "no ftdi_sio module for kernel $KVER"

cc -static -O2 -Wall -o "$ROOT/bin/guestprobe" "$HERE/guestprobe.c"

# /init: mounts, loads the modules and answers one command a line on the console with
# "@@END <status>" after its output. The console does not echo and does not add CRs, so the
# test reads exactly what the commands wrote.
cat >"$ROOT/init" <<'INIT'
#!/bin/sh
/bin/busybox --install -s /bin
export PATH=/bin:/opt/brevant HOME=/tmp/home LANG=C.UTF-8
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mkdir -p /tmp/home
for m in $(cat /modules/order); do insmod /modules/$m; done
dmesg -n 1
exec </dev/ttyS0 >/dev/ttyS0 2>&1
stty -echo -onlcr
echo "@@READY"
while IFS= read -r line; do
    eval "$line"
    echo "@@END $?"
done
INIT
chmod +x "$ROOT/init"

(cd "$ROOT" && find . | sort | cpio -o -H newc --quiet >"$STAGE/initramfs.cpio")
echo "kernel=/boot/vmlinuz-$KVER" >"$STAGE/image.env"
mv "$STAGE/initramfs.cpio" "$OUT/initramfs.cpio"
mv "$STAGE/image.env" "$OUT/image.env"
echo "guest image $OUT/initramfs.cpio ($(du -m "$OUT/initramfs.cpio" | cut -f1) MB), kernel $KVER"
