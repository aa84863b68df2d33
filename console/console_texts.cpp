/*
 * Defines the two fixed texts that lp_Print sends by explicit length.
 */
#include "texts.hpp"

CONSOLE_TEXT(00) const char text_empty[] = "";
CONSOLE_TEXT(01) const char text_fatal[] = "fatal error in lp_Print!";
