# The host side: the MIPS side as an external sub-build with the cross
# toolchain, then the image tool, the emulated board and the tests.
include(ExternalProject)

set(CMAKE_C_STANDARD 11)

set(LOADER_DECODER_OPTIMIZATION "-Os" CACHE STRING "Optimisation of the LZMA SDK decoder in the loader")
set(LOADER_SDK_DIR /usr/include/lzma CACHE PATH "The LZMA SDK's C sources (Debian lzma-dev)")
if(NOT EXISTS ${LOADER_SDK_DIR}/LzmaDec.c)
    message(FATAL_ERROR "LzmaDec.c not found in ${LOADER_SDK_DIR}: run setup.sh (Debian's lzma-dev)")
endif()

# The cross binutils: the image tool links loaders with them at run time, the
# tests read images with them.
find_program(LOADER_CROSS_LD NAMES mips-linux-gnu-ld REQUIRED)
find_program(LOADER_CROSS_NM NAMES mips-linux-gnu-nm REQUIRED)
find_program(LOADER_CROSS_READELF NAMES mips-linux-gnu-readelf REQUIRED)
find_program(LOADER_CROSS_OBJDUMP NAMES mips-linux-gnu-objdump REQUIRED)

set(LOADER_TARGET_DIR ${CMAKE_BINARY_DIR}/target)
set(LOADER_OBJECT ${LOADER_TARGET_DIR}/loader.o)
set(LOADER_SCRIPT ${PROJECT_SOURCE_DIR}/startup/loader.ld)
set(DEMO_KERNEL_BIN ${LOADER_TARGET_DIR}/board/demo_kernel.bin)

# loader_target_build(name directory uart_base uart_spacing): the MIPS side
# built in <directory> for a console port, as the external project <name>.
function(loader_target_build name directory uart_base uart_spacing)
    ExternalProject_Add(${name}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${directory}
        DOWNLOAD_COMMAND ""
        UPDATE_COMMAND ""
        INSTALL_COMMAND ""
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mips-linux-gnu.cmake
            -DLOADER_TARGET_BUILD=ON
            -DLOADER_UART_BASE=${uart_base}
            -DLOADER_UART_SPACING=${uart_spacing}
            -DLOADER_DECODER_OPTIMIZATION=${LOADER_DECODER_OPTIMIZATION}
            -DLOADER_SDK_DIR=${LOADER_SDK_DIR}
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS ${directory}/loader.o ${directory}/board/demo_kernel.bin
        USES_TERMINAL_CONFIGURE ON
        USES_TERMINAL_BUILD ON)
endfunction()

# The loader for the build's console port: the one that the image step, the
# emulated board, the tests and the demo use.
loader_target_build(loader_target ${LOADER_TARGET_DIR} ${LOADER_UART_BASE} ${LOADER_UART_SPACING})

# The fuzz side: the same sources with clang, libFuzzer and the sanitizers,
# as a second external sub-build (in build/fuzz). Its targets link loaders
# with the MIPS side's loader.o when they run, not when they are built.
option(LOADER_FUZZ "Build the fuzz targets (clang, libFuzzer) and run them as tests" ON)
if(LOADER_FUZZ)
    find_program(LOADER_FUZZ_C_COMPILER NAMES clang clang-14 REQUIRED)
    find_program(LOADER_FUZZ_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
    set(LOADER_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
    ExternalProject_Add(loader_fuzz
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${LOADER_FUZZ_DIR}
        DOWNLOAD_COMMAND ""
        UPDATE_COMMAND ""
        INSTALL_COMMAND ""
        CMAKE_ARGS
            -DCMAKE_C_COMPILER=${LOADER_FUZZ_C_COMPILER}
            -DCMAKE_CXX_COMPILER=${LOADER_FUZZ_CXX_COMPILER}
            -DLOADER_FUZZ_BUILD=ON
            -DLOADER_HOST_WERROR=${LOADER_HOST_WERROR}
            -DLOADER_UART_BASE=${LOADER_UART_BASE}
            -DLOADER_UART_SPACING=${LOADER_UART_SPACING}
            -DLOADER_SDK_DIR=${LOADER_SDK_DIR}
            -DLOADER_CROSS_LD=${LOADER_CROSS_LD}
            -DLOADER_OBJECT=${LOADER_OBJECT}
        BUILD_ALWAYS ON)
endif()

add_subdirectory(console)
add_subdirectory(unpack)
add_subdirectory(image)
add_subdirectory(board)

# A real Linux kernel booted through the loader on QEMU's Malta board: the
# loader built a second time for Malta's console port, the kernel built from
# Debian's source, and the tests and the benchmark row that boot them.
option(LOADER_MALTA "Boot a real Linux kernel through the loader on QEMU's Malta board in the tests" ON)
if(LOADER_MALTA)
    add_subdirectory(malta)
endif()

enable_testing()
add_subdirectory(tests)
add_subdirectory(bench)
if(LOADER_FUZZ)
    include(cmake/fuzz_runs.cmake)
endif()

# The demo kernel's executable, made by the image tool, and its boot on the
# emulated board: the project's main job end to end.
set(DEMO_EXECUTABLE ${CMAKE_BINARY_DIR}/demo.elf)
add_custom_command(OUTPUT ${DEMO_EXECUTABLE}
    COMMAND loader-image ${DEMO_KERNEL_BIN} -o ${DEMO_EXECUTABLE}
    DEPENDS loader-image loader_target ${DEMO_KERNEL_BIN} ${LOADER_OBJECT} ${LOADER_SCRIPT}
    COMMENT "Making the demo kernel's executable"
    VERBATIM)
add_custom_target(demo_executable ALL DEPENDS ${DEMO_EXECUTABLE})
# a0-a3 as a boot firmware might hand them over (argument count, argument
# and environment vectors, memory size), so the hand-off shows on the console.
add_custom_target(boot-demo
    COMMAND boot-board --a0 2 --a1 0x87f0fd10 --a2 0x87f0fd20 --a3 0x08000000 ${DEMO_EXECUTABLE}
    DEPENDS demo_executable boot-board
    COMMENT "Booting the demo kernel's executable on the emulated board"
    USES_TERMINAL
    VERBATIM)
