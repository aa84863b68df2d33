// Console texts live in sections .texts.NN; the linker script lays them out
// after the code in NN order, each on a word boundary and padded with zeros,
// so the image holds them in a fixed order whatever the order of the link.
#pragma once

#define CONSOLE_TEXT(order) [[gnu::section(".texts." #order), gnu::aligned(4), gnu::used]]

// The formatter's own texts.
extern const char text_empty[];  // one NUL: the end call of every format
extern const char text_fatal[];  // "fatal error in lp_Print!", no line feed
