# The loader for MIPS32 release 2, big-endian: freestanding C++ and assembly,
# partially linked into one relocatable object (loader.o) that the image step
# links with a stream by startup/loader.ld. Next to it the same loader with
# the decoder built at each of -Os, -O2 and -O3 (loader-Os.o, ...), which the
# benchmarks boot side by side.
enable_language(ASM)

# The decoder dominates a boot. Built at -Os it runs the fewest instructions
# per decoded byte of the three variants and is the smallest as well
# (bench/README.md has the figures), so it ships at -Os like the rest.
set(LOADER_DECODER_OPTIMIZATION "-Os" CACHE STRING "Optimisation of the LZMA SDK decoder")
set(loader_decoder_variants -Os -O2 -O3)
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

# Every loader object but the LZMA SDK's decoder; the subdirectories add them.
add_library(loader_relocatable OBJECT)
target_include_directories(loader_relocatable PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/startup)
target_compile_options(loader_relocatable PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:${LOADER_OPTIMIZATION}>)

add_subdirectory(startup)
add_subdirectory(console)
add_subdirectory(unpack)
add_subdirectory(loader)
add_subdirectory(board)

# The decoder, LzmaDec.c with 32-bit counters, once per optimisation: the
# variants' and the shipped one's (the same object when it is one of them).
set(loader_decoder_levels ${loader_decoder_variants} ${LOADER_DECODER_OPTIMIZATION})
list(REMOVE_DUPLICATES loader_decoder_levels)
foreach(level IN LISTS loader_decoder_levels)
    string(MAKE_C_IDENTIFIER "${level}" suffix)
    add_library(loader_decoder${suffix} OBJECT ${LOADER_SDK_DIR}/LzmaDec.c)
    target_include_directories(loader_decoder${suffix} PRIVATE ${LOADER_SDK_DIR})
    target_compile_definitions(loader_decoder${suffix} PRIVATE _LZMA_PROB32)
    target_compile_options(loader_decoder${suffix} PRIVATE ${level})
endforeach()

# loader_partial_link(target output level): the loader's objects and the
# decoder built at `level`, partially linked (-r) into <output>.o.
function(loader_partial_link target output level)
    string(MAKE_C_IDENTIFIER "${level}" suffix)
    add_executable(${target} $<TARGET_OBJECTS:loader_relocatable> $<TARGET_OBJECTS:loader_decoder${suffix}>)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} SUFFIX .o LINKER_LANGUAGE CXX)
    target_link_options(${target} PRIVATE -r -nostdlib -Wl,--build-id=none)
endfunction()

# loader.o, the shipped loader, and the variants beside it.
loader_partial_link(loader_object loader ${LOADER_DECODER_OPTIMIZATION})
foreach(level IN LISTS loader_decoder_variants)
    string(REGEX REPLACE "^-" "" name "${level}")
    loader_partial_link(loader_object_${name} loader-${name} ${level})
endforeach()

# Link the loader once without a stream, as the image step does, and say how
# large its code and texts are.
set(loader_script ${PROJECT_SOURCE_DIR}/startup/loader.ld)
add_custom_command(TARGET loader_object POST_BUILD
    COMMAND ${CMAKE_LINKER} -T ${loader_script} --gc-sections -o loader-without-stream.elf
            $<TARGET_FILE:loader_object>
    COMMAND ${CMAKE_COMMAND} -DSIZE=${CMAKE_SIZE} -DELF=loader-without-stream.elf
            -P ${PROJECT_SOURCE_DIR}/cmake/print_loader_size.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    VERBATIM)
