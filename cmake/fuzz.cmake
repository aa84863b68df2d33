# The fuzz side: the host sources that take bytes from outside (the stream
# reading and decoding, the formatter, the image step) built with clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz
# targets in fuzz/ over them. The host side (cmake/host.cmake) configures it
# as an external sub-build and runs the targets as CTest tests.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz side needs clang and clang++ (libFuzzer); the host side configures it with them")
endif()

set(CMAKE_C_STANDARD 11)

set(LOADER_SDK_DIR /usr/include/lzma CACHE PATH "The LZMA SDK's C sources (Debian lzma-dev)")
if(NOT EXISTS ${LOADER_SDK_DIR}/LzmaDec.c)
    message(FATAL_ERROR "LzmaDec.c not found in ${LOADER_SDK_DIR}: run setup.sh (Debian's lzma-dev)")
endif()

# The image step links loaders at run time: the cross linker, the MIPS
# side's loader.o (the host side passes its path) and the linker script.
find_program(LOADER_CROSS_LD NAMES mips-linux-gnu-ld REQUIRED)
set(LOADER_OBJECT "" CACHE FILEPATH "loader.o of the MIPS side, for the image step's links")
if(LOADER_OBJECT STREQUAL "")
    message(FATAL_ERROR "LOADER_OBJECT (the MIPS side's loader.o) is not set; the host side passes it")
endif()
set(LOADER_SCRIPT ${PROJECT_SOURCE_DIR}/startup/loader.ld)

# Every object of this side, the loader's sources and the SDK's decoder
# included, is instrumented: coverage for libFuzzer, and both sanitizers,
# which stop at their first report so that the fuzzer keeps the input. The
# build type's own flags are left out: the sanitizers want -O1 with frame
# pointers.
set(CMAKE_BUILD_TYPE "" CACHE STRING "" FORCE)
set(LOADER_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(${LOADER_SANITIZERS} -fsanitize=fuzzer-no-link -O1 -g -fno-omit-frame-pointer)
add_link_options(${LOADER_SANITIZERS})

add_subdirectory(console)
add_subdirectory(unpack)
# The decoder adapter's comparisons (chiefly its loop over up to 3,147,574
# counters, twice a run) would cost more than half of every run if traced,
# and guide the fuzzer nowhere; its branches stay covered.
set_source_files_properties(${PROJECT_SOURCE_DIR}/unpack/lzma_decoder.cpp DIRECTORY unpack
    PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
add_subdirectory(image)
add_subdirectory(fuzz)
