# Compiler flags of a fuzzing build, included by the top-level list before the core is built:
# every library is instrumented for libFuzzer's coverage; only the fuzz targets link its main.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TAMSEL_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link)
