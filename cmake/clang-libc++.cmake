# Builds the programs with clang++ on LLVM's C++ library, libc++, instead of
# libstdc++ (packages clang, libc++-dev and libc++abi-dev):
#   cmake --preset libcxx && cmake --build --preset libcxx
# GoogleTest here is built on libstdc++, so the tests of another build run them.
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -stdlib=libc++)
