// Only text_starting and text_kernel_too_large hold directives; the others
// are printed as they stand. All lie well within the formatter's 256-byte
// limits.
#include "loader/boot_texts.hpp"

#include "console/texts.hpp"

CONSOLE_TEXT(02) const char text_banner[] = "\n\nVestrel kernel loader for AR7XXX/AR9XXX\n";
CONSOLE_TEXT(03) const char text_notice[] = "Decodes the carried LZMA kernel into RAM and starts it\n";
CONSOLE_TEXT(04) const char text_bad_properties[] = "Incorrect LZMA stream properties!\n";
CONSOLE_TEXT(05) const char text_halted[] = "\nSystem halted!\n";
CONSOLE_TEXT(06) const char text_decompressing[] = "Decompressing kernel... ";
CONSOLE_TEXT(07) const char text_done[] = "done!\n";
CONSOLE_TEXT(08) const char text_failed[] = "failed, ";
CONSOLE_TEXT(09) const char text_data_error[] = "data error!\n";
CONSOLE_TEXT(10) const char text_starting[] = "Starting kernel at %08x...\n\n";
CONSOLE_TEXT(11) const char text_kernel_too_large[] =
    "Kernel too large: %u bytes, more than the %u that fit below the loader!\n";
