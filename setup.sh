#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks
# need, when it is missing. Nothing is fetched from anywhere but Debian's
# package archive.
set -euo pipefail

packages=(
    # the host build and its tests
    cmake make g++ libgtest-dev
    # the loader's cross toolchain
    gcc-12-mips-linux-gnu g++-12-mips-linux-gnu binutils-mips-linux-gnu
    # the LZMA SDK's decoder sources, liblzma's encoder, the CPU emulator
    lzma-dev liblzma-dev libunicorn-dev
    # fuzzing: clang, and its libFuzzer and sanitizer runtimes (only
    # recommended by clang, so not installed without them)
    clang libclang-rt-14-dev
    # the encoders the benchmarks compare with
    lzma-alone xz-utils
    # CI's package build of the host side takes its flags from dpkg-buildflags
    dpkg-dev
    # the Malta boot: QEMU's Malta board, the Linux source it boots, and what
    # the kernel's build needs besides the cross compiler
    qemu-system-mips linux-source-6.1 bc bison flex libssl-dev libelf-dev
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "setup: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
