# Cross-builds the programs for 64-bit Arm with Debian's g++-aarch64-linux-gnu;
# they link statically, so qemu-aarch64 (package qemu-user) runs them without
# a target root:
#   cmake --preset aarch64 && cmake --build --preset aarch64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
