# How this machine runs a program built for Linux on 64-bit ARM: qemu-user,
# with the cross system's loader and libraries. The ARM toolchain runs its
# tests this way, and the native build runs the ARM wavebox this way.
set(WAVEBOX_AARCH64_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
