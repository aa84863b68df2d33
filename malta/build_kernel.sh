#!/usr/bin/env bash
# Builds the real kernel that the Malta boot starts through the loader: Linux
# from Debian's linux-source-6.1, QEMU Malta's defconfig made big-endian and
# without modules, linked at the loader's kernel address 0x80060000 instead of
# Malta's 0x80100000, and its raw image, which Malta's BOOT_RAW entry makes
# start with a jump to the kernel's own entry.
#
# Usage: build_kernel.sh SOURCE_TARBALL WORK_DIR CROSS_GCC
# Writes WORK_DIR/vmlinux (the kernel's own ELF, for comparison boots) and
# WORK_DIR/vmlinux.bin (the raw image that the loader carries); the source
# tree and its objects stay in WORK_DIR/linux, so that a second run builds
# only what changed. LOADER_KERNEL_JOBS sets make's job count (default: every
# processor).
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 SOURCE_TARBALL WORK_DIR CROSS_GCC" >&2
    exit 2
fi
tarball=$1
work=$2
cross_gcc=$3
tree=$work/linux
log=$work/kernel-build.log
jobs=${LOADER_KERNEL_JOBS:-$(nproc)}

# A make that runs this script (CMake's, silent) must not pass its flags on:
# the kernel's build would go quiet and share the caller's job slots.
unset MAKEFLAGS MFLAGS MAKELEVEL

say() { echo "malta kernel: $*"; }
fail() { echo "malta kernel: $*" >&2; exit 1; }

[ -r "$tarball" ] || fail "cannot read $tarball (Debian's linux-source-6.1: run setup.sh)"
command -v "$cross_gcc" >/dev/null || fail "no cross compiler $cross_gcc"
mkdir -p "$work"

# The tree is unpacked again only when the tarball is another one.
source_id="$(stat -c '%s %Y' "$tarball") $tarball"
if [ ! -f "$tree/.unpacked-from" ] || [ "$(cat "$tree/.unpacked-from")" != "$source_id" ]; then
    say "unpacking $tarball into $tree"
    rm -rf "$tree" "$tree.partial"
    mkdir -p "$tree.partial"
    tar -xf "$tarball" -C "$tree.partial" --strip-components=1
    echo "$source_id" >"$tree.partial/.unpacked-from"
    mv "$tree.partial" "$tree"
fi

# The kernel address is the loader's, given on make's command line, which
# takes the place of the Malta platform's own load address. The build's
# identity is fixed so that the same inputs give the same kernel, wherever
# the work directory lies: the vDSO is compiled with -g and its build ID,
# which the kernel carries, hashes its debug information, whose compilation
# directory would be the tree's absolute path. The vDSO's Makefile keeps
# only a few of KBUILD_CFLAGS (KCFLAGS does not reach it), so the prefix map
# rides on CC, which every compile and assembly uses. The compiler sees its
# directory as the physical path, but a valid PWD as it is given, so both
# are mapped.
tree_physical=$(cd "$tree" && pwd -P)
tree_logical=$(cd "$tree" && pwd -L)
case "$tree_logical$tree_physical" in
*[[:space:]]*) fail "the kernel cannot be built below a path with spaces: $tree_logical" ;;
esac
prefix_maps=(-ffile-prefix-map="$tree_physical"=.)
[ "$tree_logical" = "$tree_physical" ] || prefix_maps+=(-ffile-prefix-map="$tree_logical"=.)
make_args=(
    -C "$tree" ARCH=mips CROSS_COMPILE=mips-linux-gnu- CC="$cross_gcc ${prefix_maps[*]}"
    load-y=0xffffffff80060000
    KBUILD_BUILD_USER=vestrel KBUILD_BUILD_HOST=malta KBUILD_BUILD_VERSION=1
    KBUILD_BUILD_TIMESTAMP="$(date -u -d "@$(stat -c %Y "$tarball")" '+%Y-%m-%d %H:%M:%S UTC')"
)

run_make() {
    if ! make "${make_args[@]}" "$@" >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        fail "make $* failed; the whole log is $log"
    fi
}

: >"$log"
say "configuring malta_defconfig, big-endian, no modules"
run_make malta_defconfig
"$tree/scripts/config" --file "$tree/.config" \
    --disable CPU_LITTLE_ENDIAN --enable CPU_BIG_ENDIAN --disable MODULES
run_make olddefconfig
for wanted in CONFIG_CPU_BIG_ENDIAN=y CONFIG_BOOT_RAW=y CONFIG_CPU_MIPS32_R2=y; do
    grep -qx "$wanted" "$tree/.config" || fail "the configuration lacks $wanted"
done
grep -qx '# CONFIG_MODULES is not set' "$tree/.config" || fail "the configuration still has modules"

say "building vmlinux with $jobs jobs (a few minutes the first time; log: $log)"
start=$SECONDS
run_make -j"$jobs" vmlinux
say "vmlinux built in $((SECONDS - start)) s"

# Linked where the loader enters it, and ending below the loader's run address.
text=$(mips-linux-gnu-nm "$tree/vmlinux" | awk '$3 == "_text" { print $1 }')
end=$(mips-linux-gnu-nm "$tree/vmlinux" | awk '$3 == "_end" { print $1 }')
[ "$text" = ffffffff80060000 ] || fail "vmlinux starts at 0x$text, not at the kernel address 0x80060000"
[ $((16#${end#ffffffff})) -le $((0x81800000)) ] || fail "vmlinux ends at 0x$end, above the loader's run address"

# The raw image: the loadable sections' bytes from _text on, without the
# records that are no part of the running kernel.
mips-linux-gnu-objcopy -O binary \
    -R .reginfo -R .notes -R .note -R .comment -R .mdebug -R .note.gnu.build-id \
    -R .MIPS.abiflags -R .gnu.attributes -S \
    "$tree/vmlinux" "$work/vmlinux.bin.partial"
cp "$tree/vmlinux" "$work/vmlinux.partial"
mv "$work/vmlinux.bin.partial" "$work/vmlinux.bin"
mv "$work/vmlinux.partial" "$work/vmlinux"
say "$work/vmlinux.bin: $(stat -c %s "$work/vmlinux.bin") bytes"
