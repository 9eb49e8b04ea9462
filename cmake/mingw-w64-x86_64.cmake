# Cross-builds the programs as 64-bit Windows console programs with Debian's
# MinGW-w64 (package g++-mingw-w64-x86-64):
#   cmake --preset win64 && cmake --build --preset win64
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CROSS_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# Lets the testsets target run them here, under Wine, without its messages.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-quiet)
