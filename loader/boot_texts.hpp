// The boot flow's console texts, each passed whole as a format.
#pragma once

extern const char text_banner[];
extern const char text_notice[];
extern const char text_bad_properties[];
extern const char text_halted[];
extern const char text_decompressing[];
extern const char text_done[];
extern const char text_failed[];
extern const char text_data_error[];
extern const char text_starting[];
extern const char text_kernel_too_large[];
