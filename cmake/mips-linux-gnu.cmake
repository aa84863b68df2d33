# Cross toolchain for the loader: Debian's MIPS GCC, big-endian, freestanding.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

# The loader's flags are its own (cmake/target.cmake). The compiler flags in
# the environment are the host's, e.g. a package build's hardening
# (-fstack-protector-strong, -D_FORTIFY_SOURCE=2) and linker options, which
# CMake would otherwise take as this side's initial flags when the host side
# configures it during its build: freestanding code has no stack guard or
# fortified C library to call.
foreach(variable CFLAGS CXXFLAGS CPPFLAGS ASMFLAGS LDFLAGS)
    unset(ENV{${variable}})
endforeach()

# Debian's cross compilers carry the -12 suffix unless gcc-mips-linux-gnu is
# installed as well.
find_program(LOADER_CROSS_GCC NAMES mips-linux-gnu-gcc-12 mips-linux-gnu-gcc REQUIRED)
find_program(LOADER_CROSS_GXX NAMES mips-linux-gnu-g++-12 mips-linux-gnu-g++ REQUIRED)
set(CMAKE_C_COMPILER ${LOADER_CROSS_GCC})
set(CMAKE_CXX_COMPILER ${LOADER_CROSS_GXX})
set(CMAKE_ASM_COMPILER ${LOADER_CROSS_GCC})

find_program(CMAKE_LINKER NAMES mips-linux-gnu-ld REQUIRED)
find_program(CMAKE_OBJCOPY NAMES mips-linux-gnu-objcopy REQUIRED)
find_program(CMAKE_SIZE NAMES mips-linux-gnu-size REQUIRED)
find_program(CMAKE_AR NAMES mips-linux-gnu-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES mips-linux-gnu-ranlib REQUIRED)

# Nothing of the target links against a C library: test compiles as static
# libraries only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
