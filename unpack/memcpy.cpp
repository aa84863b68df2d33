// The one C library routine that the LZMA SDK's decoder calls (it keeps the
// last few input bytes of a stream in a small buffer of its own). The loader
// has no runtime library, so it brings its own.
#include <cstddef>

extern "C" void* memcpy(void* destination, const void* source, size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    while (count-- != 0) {
        *to++ = *from++;
    }
    return destination;
}
