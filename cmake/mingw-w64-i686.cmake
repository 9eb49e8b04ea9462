# Cross-builds the programs as 32-bit Windows console programs with Debian's
# MinGW-w64 (package g++-mingw-w64-i686):
#   cmake --preset win32 && cmake --build --preset win32
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CROSS_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# Lets the testsets target run them here, under Wine, without its messages.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-quiet)
