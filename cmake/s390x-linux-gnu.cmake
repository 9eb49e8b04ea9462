# Cross-builds the programs for big-endian 64-bit s390x with Debian's
# g++-s390x-linux-gnu; they link statically, so qemu-s390x (package
# qemu-user) runs them without a target root:
#   cmake --preset s390x && cmake --build --preset s390x
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CROSS_TRIPLET s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
