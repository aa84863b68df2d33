# The console port's settings, checked when the build is configured, so that
# a port that cannot work is refused with its rule instead of failing in a
# static_assert at build time or, worse, in the tests at run time.
#
# loader_check_console_port(): LOADER_UART_BASE and LOADER_UART_SPACING must
# - each be a number, decimal or 0x-prefixed hexadecimal, without a suffix
#   (the build appends C's "u" itself);
# - give a base that is a multiple of 4 and a spacing that is a positive
#   multiple of 4: every register access is one aligned 32-bit word;
# - put the whole register window, eight registers `spacing` bytes apart,
#   below physical 0x20000000, the end of what KSEG1 reaches uncached;
# - put the port at or above the end of the emulated board's RAM (its
#   default 128 MiB from physical 0, board/board.hpp), where the tests boot
#   the loader: the board cannot model a port inside its RAM.

set(LOADER_KSEG1_REACH 0x20000000)     # KSEG1 maps physical 0 to 0x1FFFFFFF
set(LOADER_BOARD_RAM_END 0x08000000)   # the emulated board's default RAM, 128 MiB
set(LOADER_UART_REGISTERS 8)           # a 16550 has eight registers

# loader_console_port_number(name value example): fails unless value is a
# number of a form that the compilers and CMake's math() read alike: a decimal
# number with a leading zero would be octal to the one and decimal to the
# other. At most 32 bits' worth of digits, so that math()'s 64 bits hold it.
function(loader_console_port_number name value example)
    if(NOT value MATCHES "^(0[xX][0-9a-fA-F]+|0|[1-9][0-9]*)$")
        message(FATAL_ERROR "${name} is \"${value}\": it must be a number, decimal or 0x-prefixed "
                            "hexadecimal, with no suffix (e.g. ${example})")
    endif()
    if(value MATCHES "^0[xX]")
        string(REGEX REPLACE "^0[xX]0*" "" digits "${value}")
        string(LENGTH "${digits}" length)
        set(too_long 8)
    else()
        string(LENGTH "${value}" length)
        set(too_long 10)
    endif()
    if(length GREATER too_long)
        message(FATAL_ERROR "${name} is ${value}: it does not fit in 32 bits")
    endif()
endfunction()

function(loader_check_console_port)
    set(base "${LOADER_UART_BASE}")
    set(spacing "${LOADER_UART_SPACING}")
    loader_console_port_number(LOADER_UART_BASE "${base}" 0x18020000)
    loader_console_port_number(LOADER_UART_SPACING "${spacing}" 4)

    math(EXPR base_rest "${base} % 4")
    if(NOT base_rest EQUAL 0)
        message(FATAL_ERROR "LOADER_UART_BASE is ${base}: it must be a multiple of 4, since every register "
                            "access is one aligned 32-bit word")
    endif()
    math(EXPR spacing_rest "${spacing} % 4")
    if(spacing EQUAL 0 OR NOT spacing_rest EQUAL 0)
        message(FATAL_ERROR "LOADER_UART_SPACING is ${spacing}: it must be a positive multiple of 4, since every "
                            "register access is one aligned 32-bit word")
    endif()

    if(base GREATER_EQUAL LOADER_KSEG1_REACH)
        set(hint "")
        if(base GREATER_EQUAL 0xa0000000 AND base LESS 0xc0000000)
            math(EXPR physical "${base} - 0xa0000000" OUTPUT_FORMAT HEXADECIMAL)
            set(hint " (${base} is a KSEG1 address; its physical address is ${physical})")
        endif()
        message(FATAL_ERROR "LOADER_UART_BASE is ${base}: it must be the port's physical address, below "
                            "${LOADER_KSEG1_REACH}, which the loader reaches uncached through KSEG1${hint}")
    endif()
    math(EXPR window_end "${base} + ${LOADER_UART_REGISTERS} * ${spacing}" OUTPUT_FORMAT HEXADECIMAL)
    if(window_end GREATER LOADER_KSEG1_REACH)
        message(FATAL_ERROR "LOADER_UART_BASE ${base} with LOADER_UART_SPACING ${spacing}: the port's "
                            "eight registers run up to ${window_end}, past ${LOADER_KSEG1_REACH}, "
                            "the end of what KSEG1 reaches; the whole register window must lie below it")
    endif()
    if(base LESS LOADER_BOARD_RAM_END)
        message(FATAL_ERROR "LOADER_UART_BASE is ${base}: it lies in the emulated board's RAM (128 MiB from "
                            "physical 0, up to ${LOADER_BOARD_RAM_END}), where the tests boot the loader; the port "
                            "must lie at or above ${LOADER_BOARD_RAM_END}")
    endif()
endfunction()
