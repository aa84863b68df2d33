// SHA-256 of a byte string, printed as 64 lower-case hexadecimal digits: the
// reference kernel's fingerprint, so that runs on different machines can be
// told apart or matched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

std::string sha256_hex(const std::vector<uint8_t>& bytes);

}  // namespace bench
