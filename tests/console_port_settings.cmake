# The console port's settings as configuring checks them
# (cmake/console_port.cmake): each row is checked in a CMake process of its
# own, since a refusal ends the process, and must be accepted or refused with
# the text of its rule.
#
# Run by CTest as: cmake -DMODULE=<console_port.cmake> -P console_port_settings.cmake
cmake_minimum_required(VERSION 3.20)
if(DEFINED ROW_BASE)
    # One row: the check alone, as the top-level CMakeLists.txt calls it.
    include(${MODULE})
    set(LOADER_UART_BASE "${ROW_BASE}")
    set(LOADER_UART_SPACING "${ROW_SPACING}")
    loader_check_console_port()
    message("accepted")
    return()
endif()

# base | spacing | what the check says ("accepted", or a part of its refusal)
set(rows
    "0x18020000|4|accepted"
    "0x18030000|4|accepted"
    "0x0C000100|16|accepted"
    "0x1F000900|8|accepted"
    "0x1FFFFFE0|4|accepted"               # the last register ends at 0x20000000 exactly
    "0x08000000|4|accepted"               # right behind the board's RAM
    "402784256|4|accepted"                # 0x18020000 in decimal
    "0x1FFFFFF0|4|registers run up to 0x20000010, past 0x20000000"
    "0x1FFFFFE4|4|registers run up to 0x20000004, past 0x20000000"
    "0x00100000|4|lies in the emulated board's RAM"
    "0x07FFFFFC|4|lies in the emulated board's RAM"
    "0x18020002|4|must be a multiple of 4, since every register access is one aligned 32-bit word"
    "0x20000000|4|must be the port's physical address, below 0x20000000"
    "0xB8020000|4|its physical address is 0x18020000"
    "0x18020000|0|must be a positive multiple of 4"
    "0x18020000|3|must be a positive multiple of 4"
    "0x18020000|1|must be a positive multiple of 4"
    "foo|4|LOADER_UART_BASE is \"foo\": it must be a number"
    "|4|LOADER_UART_BASE is \"\": it must be a number"
    "0x18020000|four|LOADER_UART_SPACING is \"four\": it must be a number"
    "0x18020000u|4|LOADER_UART_BASE is \"0x18020000u\": it must be a number"
    "010|4|LOADER_UART_BASE is \"010\": it must be a number"
    "0x100000000|4|LOADER_UART_BASE is 0x100000000: it does not fit in 32 bits"
)

set(failures 0)
foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 base)
    list(GET fields 1 spacing)
    list(GET fields 2 expected)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DMODULE=${MODULE} -DROW_BASE=${base} -DROW_SPACING=${spacing}
                -P ${CMAKE_CURRENT_LIST_FILE}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    # Messages are wrapped to the terminal; compare them unwrapped.
    string(REGEX REPLACE "[ \n]+" " " said "${output}")
    if(expected STREQUAL "accepted")
        set(held FALSE)
        if(result EQUAL 0 AND said MATCHES "accepted")
            set(held TRUE)
        endif()
    else()
        string(FIND "${said}" "${expected}" at)
        set(held FALSE)
        if(NOT result EQUAL 0 AND NOT at EQUAL -1)
            set(held TRUE)
        endif()
    endif()
    if(NOT held)
        math(EXPR failures "${failures} + 1")
        message("FAILED: base \"${base}\", spacing \"${spacing}\": expected \"${expected}\", "
                "got status ${result}: ${said}")
    endif()
endforeach()
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} of the console port rows failed")
endif()
list(LENGTH rows count)
message("all ${count} console port rows held")
