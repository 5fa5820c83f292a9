# clang for 32-bit x86: used for the fuzzers and the sanitizer build.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
include(${CMAKE_CURRENT_LIST_DIR}/i386.cmake)
