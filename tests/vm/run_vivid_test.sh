#!/usr/bin/env bash
# run_vivid_test.sh <vivid_check program> <cache folder>
#
# Boots a stock Debian kernel in a software-emulated virtual machine, loads the
# kernel's virtual camera driver (vivid) there and runs the capture layer's check
# program against it. The kernel package is downloaded once into the cache folder.
# Exit 0 when every check passes, 1 when one fails, 77 (skipped) when the machine
# cannot be built or started here.
set -uo pipefail
prog="${1:?program}"
cache="${2:?cache folder}"
skip() { echo "SKIPPED: $*; the capture layer was not checked against a real driver"; exit 77; }

for tool in qemu-system-x86_64 busybox cpio depmod dpkg-deb apt-get ldd; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup installs it)"
done
busybox_bin="$(command -v busybox)"
if ldd "$busybox_bin" >/dev/null 2>&1; then
    skip "busybox is not the static build (package busybox-static)"
fi
mkdir -p "$cache" || skip "cannot create $cache"
cache="$(cd "$cache" && pwd)"
prog="$(readlink -f "$prog")"

# The kernel: the version that Debian's linux-image-amd64 points at, else the newest listed.
kroot="$cache/kernel"
if [[ ! -f "$kroot/ready" ]]; then
    rm -rf "$kroot" "$cache/download"
    mkdir -p "$cache/download"
    pkg="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}')"
    (cd "$cache/download" && { [[ -n "$pkg" ]] && apt-get download "$pkg" >/dev/null 2>&1; } ) || pkg=""
    if ! ls "$cache/download"/*.deb >/dev/null 2>&1; then
        pkg="$(apt-cache search --names-only '^linux-image-[0-9.]+-[0-9]+-amd64$' 2>/dev/null | awk '{print $1}' | sort -V | tail -1)"
        [[ -n "$pkg" ]] || skip "no Debian kernel package is known to apt"
        (cd "$cache/download" && apt-get download "$pkg" >/dev/null 2>&1) || skip "cannot download $pkg"
    fi
    dpkg-deb -x "$cache/download"/*.deb "$kroot" || skip "cannot unpack the kernel package"
    rm -rf "$cache/download" "$kroot/usr"
    # Only the media drivers are needed (vivid and what it depends on): keep the cache small.
    for mdir in "$kroot"/lib/modules/*; do
        if [[ -d "$mdir/kernel/drivers/media" ]]; then
            mv "$mdir/kernel/drivers/media" "$kroot/media.keep"
            rm -rf "$mdir/kernel"
            mkdir -p "$mdir/kernel/drivers"
            mv "$kroot/media.keep" "$mdir/kernel/drivers/media"
        fi
    done
    touch "$kroot/ready"
fi
kver="$(ls "$kroot/lib/modules" | head -1)"
vmlinuz="$kroot/boot/vmlinuz-$kver"
[[ -f "$vmlinuz" ]] || skip "the kernel package holds no kernel image"
depmod -b "$kroot" "$kver" 2>/dev/null || skip "depmod failed"

# vivid and what it needs, in loading order (modules.dep lists the dependencies of
# a module so that loading them from last to first works).
depline="$(grep -E '/vivid\.ko(\.[a-z]+)?:' "$kroot/lib/modules/$kver/modules.dep")" || skip "this kernel has no vivid module"
vivid="${depline%%:*}"
read -r -a deps <<<"${depline#*:}"
mods=()
for ((i = ${#deps[@]} - 1; i >= 0; i--)); do mods+=("${deps[i]}"); done
mods+=("$vivid")

# The root file system: busybox, the modules, the program and its libraries.
work="$cache/initramfs"
rm -rf "$work"
mkdir -p "$work"/{bin,dev,proc,sys,modules}
cp "$busybox_bin" "$work/bin/busybox"
for applet in sh mount insmod poweroff ls cat echo sync; do ln -s busybox "$work/bin/$applet"; done
loads=""
for m in "${mods[@]}"; do
    case "$m" in
        *.ko.xz) xz -dc "$kroot/lib/modules/$kver/$m" >"$work/modules/$(basename "${m%.xz}")" || skip "cannot unpack $m" ;;
        *.ko.zst) zstd -qdc "$kroot/lib/modules/$kver/$m" >"$work/modules/$(basename "${m%.zst}")" || skip "cannot unpack $m" ;;
        *) cp "$kroot/lib/modules/$kver/$m" "$work/modules/" ;;
    esac
    base="$(basename "$m")"; base="${base%.xz}"; base="${base%.zst}"
    loads+="insmod /modules/$base$([[ "$m" == "$vivid" ]] && echo ' n_devs=1')"$'\n'
done
cp "$prog" "$work/bin/vivid_check"
while read -r lib; do
    [[ -f "$lib" ]] || continue
    mkdir -p "$work$(dirname "$lib")"
    cp -L "$lib" "$work$lib"
done < <(ldd "$prog" | awk '/=> \//{print $3} $1 ~ /^\/.*ld-linux/{print $1}')
cat >"$work/init" <<INIT
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo "VM_BOOTED"
${loads}
ls /dev/video*
/bin/vivid_check
sync
poweroff -f
INIT
chmod +x "$work/init"
(cd "$work" && find . | cpio -o -H newc --quiet >"$cache/initrd.cpio") || skip "cannot pack the root file system"
rm -rf "$work"

log="$cache/vm.log"
echo "booting $kver with vivid in qemu (software emulation)..."
timeout 240 qemu-system-x86_64 -m 512 -cpu max -smp 1 -display none -monitor none -serial stdio -no-reboot \
    -nic none -kernel "$vmlinuz" -initrd "$cache/initrd.cpio" \
    -append "console=ttyS0 quiet panic=-1 rdinit=/init" </dev/null >"$log" 2>&1
status=$?
tr -d '\r' <"$log" | grep -vE '^\s*$' | sed -n '/VM_BOOTED/,$p'
if ! grep -q VM_BOOTED "$log"; then
    tail -20 "$log"
    skip "the virtual machine did not start (qemu status $status)"
fi
result="$(tr -d '\r' <"$log" | sed -n 's/^VIVID_CHECK_RESULT=\([0-9]*\).*/\1/p' | tail -1)"
if [[ "$result" == "0" ]]; then
    echo "vivid capture check passed"
    exit 0
fi
echo "vivid capture check failed (result '${result:-none}', qemu status $status)"
exit 1
