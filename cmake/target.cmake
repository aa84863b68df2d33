# The loader for MIPS32 release 2, big-endian: freestanding C++ and assembly,
# partially linked into one relocatable object (loader.o) that the image step
# links with a stream by startup/loader.ld.
enable_language(ASM)

# The decoder dominates a boot, so it is built for speed; the rest for size.
set(LOADER_DECODER_OPTIMIZATION "-O2" CACHE STRING "Optimisation of the LZMA SDK decoder")
set(LOADER_OPTIMIZATION "-Os" CACHE STRING "Optimisation of the loader's own code")

set(loader_machine_flags
    -march=74kc -mno-dsp     # the loader never sets Status.MX, so no DSP instructions
    -EB -mabi=32
    -mno-abicalls -fno-pic -G0  # absolute addressing of every link-time address
)
set(loader_code_flags
    -ffreestanding -fno-common -ffunction-sections -fdata-sections
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-tree-loop-distribute-patterns  # keep loops as loops: there is no C library behind them
    -fstack-usage
    -Wall -Wextra -Werror
)
add_compile_options(${loader_machine_flags} ${loader_code_flags}
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-use-cxa-atexit>
)
add_compile_definitions(LOADER_UART_BASE=${LOADER_UART_BASE}u LOADER_UART_SPACING=${LOADER_UART_SPACING}u)
set(CMAKE_C_FLAGS_RELEASE "")
set(CMAKE_CXX_FLAGS_RELEASE "")
set(CMAKE_ASM_FLAGS_RELEASE "")
set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)

set(LOADER_SDK_DIR /usr/include/lzma CACHE PATH "The LZMA SDK's C sources (Debian lzma-dev)")
if(NOT EXISTS ${LOADER_SDK_DIR}/LzmaDec.c)
    message(FATAL_ERROR "LzmaDec.c not found in ${LOADER_SDK_DIR}: install Debian's lzma-dev")
endif()

# Every loader object, partially linked (-r) into loader.o.
add_executable(loader_relocatable)
set_target_properties(loader_relocatable PROPERTIES OUTPUT_NAME loader SUFFIX .o)
target_include_directories(loader_relocatable PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/startup)
target_compile_options(loader_relocatable PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:${LOADER_OPTIMIZATION}>)
target_link_options(loader_relocatable PRIVATE -r -nostdlib -Wl,--build-id=none)

add_subdirectory(startup)
add_subdirectory(console)
add_subdirectory(unpack)
add_subdirectory(loader)
add_subdirectory(board)

# Link the loader once without a stream, as the image step does, and say how
# large its code and texts are.
set(loader_script ${PROJECT_SOURCE_DIR}/startup/loader.ld)
add_custom_command(TARGET loader_relocatable POST_BUILD
    COMMAND ${CMAKE_LINKER} -T ${loader_script} --gc-sections -o loader-without-stream.elf
            $<TARGET_FILE:loader_relocatable>
    COMMAND ${CMAKE_COMMAND} -DSIZE=${CMAKE_SIZE} -DELF=loader-without-stream.elf
            -P ${PROJECT_SOURCE_DIR}/cmake/print_loader_size.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    VERBATIM)
