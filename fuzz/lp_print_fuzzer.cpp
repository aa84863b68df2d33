// lp_Print with any format and any argument words, held against a small
// model of the formatter written apart from it.
//
// The input: the format is the bytes up to the first NUL; the rest is a pool
// from which the argument words are drawn, one for each directive that takes
// a word, in order. A number or a character takes the next four pool bytes
// (little-endian; missing bytes are 0). A string takes two pool bytes as its
// buffer's length (modulo 600, so that strings longer than the 256-byte limit
// occur), then that many bytes as its contents ('x' once the pool runs out),
// and a NUL is added; the word holds the buffer's address, which a 32-bit
// word can hold because the buffers lie in memory mapped below 2 GiB.
//
// What is checked:
// - the bytes on the line are the model's, the fatal message included, and
//   lp_Print ends by the halt (recorder::halted) exactly when the model says
//   that a literal run, a numeric width, a 'c' field or an 's' field is
//   longer than 256;
// - no byte outside the 256-byte field buffer is written: lp_Print is built
//   with AddressSanitizer, which stops at a store past its stack array;
// - nothing is read beyond the format's NUL, beyond the argument words the
//   model counts, or beyond any string's NUL: the format and the words are
//   exactly sized heap copies, and the bytes around each string are poisoned.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/lp_print.hpp"
#include "support/recording_hardware.hpp"

namespace {

constexpr int32_t kLongest = 256;
const std::string kFatalMessage = "fatal error in lp_Print!";
constexpr uint32_t kStringLengthModulus = 600;

void print_escaped(const char* name, const std::string& bytes) {
    std::fprintf(stderr, "%s (%zu bytes): ", name, bytes.size());
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            std::fputc(c, stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", c);
        }
    }
    std::fputc('\n', stderr);
}

[[noreturn]] void fail(const char* what, const std::string& format, const std::string& expected,
                       const std::string& line) {
    std::fprintf(stderr, "lp_Print: %s\n", what);
    print_escaped("format", format);
    print_escaped("the model's line", expected);
    print_escaped("the line", line);
    __builtin_trap();
}

// ---- The model -------------------------------------------------------------

enum class operand { none, number, character, string };

operand operand_of(unsigned char conversion) {
    static const char numbers[] = "boOuUdDxX";
    if (conversion != 0 && std::strchr(numbers, conversion) != nullptr) {
        return operand::number;
    }
    if (conversion == 'c') {
        return operand::character;
    }
    if (conversion == 's') {
        return operand::string;
    }
    return operand::none;
}

// One literal run and the directive after it (none at the format's end).
struct format_step {
    size_t run_start;
    size_t run_length;
    bool has_directive;
    bool left_adjust;
    bool zero_flag;
    uint32_t width_bits;
    unsigned char conversion;  // 0 when the format's end cut the directive off
};

// The directive grammar: after '%', each of 'l', '-' and '0' may stand once,
// in that order; then decimal digits (the width, modulo 2^32); then '.' with
// its digits (ignored); then one conversion byte, whatever it is. A NUL there
// ends the format.
std::vector<format_step> parse(const std::string& format) {
    std::vector<format_step> steps;
    const char* const f = format.c_str();  // NUL-terminated
    size_t at = 0;
    for (;;) {
        format_step p{};
        p.run_start = at;
        while (f[at] != '\0' && f[at] != '%') {
            ++at;
        }
        p.run_length = at - p.run_start;
        if (f[at] == '\0') {
            steps.push_back(p);
            return steps;
        }
        p.has_directive = true;
        ++at;
        const char optional_flags[] = {'l', '-', '0'};
        for (char flag : optional_flags) {
            if (f[at] == flag) {
                p.left_adjust = p.left_adjust || flag == '-';
                p.zero_flag = p.zero_flag || flag == '0';
                ++at;
            }
        }
        for (; f[at] >= '0' && f[at] <= '9'; ++at) {
            p.width_bits = p.width_bits * 10u + static_cast<uint32_t>(f[at] - '0');
        }
        if (f[at] == '.') {
            do {
                ++at;
            } while (f[at] >= '0' && f[at] <= '9');
        }
        p.conversion = static_cast<unsigned char>(f[at]);
        if (p.conversion != 0) {
            ++at;
        }
        steps.push_back(p);
    }
}

std::string digits_of(uint32_t value, uint32_t base, bool upper_case) {
    const char* const letters = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string reversed;
    do {
        reversed += letters[value % base];
        value /= base;
    } while (value != 0);
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string number_field(unsigned char conversion, uint32_t word, int32_t width, bool left_adjust, bool zero_flag) {
    uint32_t base = 10;
    switch (conversion) {
        case 'b': base = 2; break;
        case 'o': case 'O': base = 8; break;
        case 'x': case 'X': base = 16; break;
        default: break;
    }
    const bool is_signed = conversion == 'd' || conversion == 'D';
    const bool negative = is_signed && static_cast<int32_t>(word) < 0;
    const std::string digits = digits_of(negative ? 0u - word : word, base, conversion == 'X');
    const std::string sign = negative ? "-" : "";
    const int32_t own = static_cast<int32_t>(sign.size() + digits.size());
    const size_t fill = width > own ? static_cast<size_t>(width - own) : 0;
    if (left_adjust) {
        return sign + digits + std::string(fill, ' ');
    }
    if (zero_flag) {
        return sign + std::string(fill, '0') + digits;
    }
    return std::string(fill, ' ') + sign + digits;
}

std::string laid_out(const std::string& content, int32_t length, bool left_adjust) {
    const std::string fill(static_cast<size_t>(length) - content.size(), ' ');
    return left_adjust ? content + fill : fill + content;
}

struct prediction {
    std::string line;
    bool fatal = false;
};

// What console_write puts on the line for one call.
void send(prediction& out, const std::string& bytes) {
    if (bytes.size() == 1 && bytes[0] == '\0') {
        return;
    }
    for (char c : bytes) {
        out.line += c;
        if (c == '\n') {
            out.line += '\r';
        }
    }
}

struct argument {
    uint32_t word;       // what lp_Print is given
    std::string string;  // for 's': the string up to its NUL
};

prediction predict(const std::string& format, const std::vector<format_step>& steps,
                   const std::vector<argument>& args) {
    prediction out;
    size_t next = 0;
    auto go_fatal = [&out] {
        out.fatal = true;
        send(out, kFatalMessage);
        return out;
    };
    for (const format_step& p : steps) {
        if (p.run_length > static_cast<size_t>(kLongest)) {
            return go_fatal();
        }
        send(out, format.substr(p.run_start, p.run_length));
        if (!p.has_directive) {
            return out;  // the end call sends nothing
        }
        const int32_t width = static_cast<int32_t>(p.width_bits);
        switch (operand_of(p.conversion)) {
            case operand::number: {
                const uint32_t word = args[next++].word;
                if (width > kLongest) {
                    return go_fatal();
                }
                send(out, number_field(p.conversion, word, width, p.left_adjust, p.zero_flag));
                break;
            }
            case operand::character: {
                const char c = static_cast<char>(args[next++].word & 0xffu);
                const int32_t length = width == 0 ? 1 : width;
                if (length > kLongest) {
                    return go_fatal();
                }
                if (length > 0) {
                    send(out, laid_out(std::string(1, c), length, p.left_adjust));
                }
                break;
            }
            case operand::string: {
                const std::string& s = args[next++].string;
                const int32_t own = static_cast<int32_t>(s.size());
                const int32_t length = width > own ? width : own;
                if (length > kLongest) {
                    return go_fatal();
                }
                send(out, laid_out(s, length, p.left_adjust));
                break;
            }
            case operand::none:
                if (p.conversion != 0) {
                    send(out, std::string(1, static_cast<char>(p.conversion)));
                }
                break;
        }
    }
    return out;
}

// ---- Strings below 2 GiB ---------------------------------------------------

// Room for the strings of one run; the bytes that no string holds are
// poisoned, so a read past a string's NUL stops the run.
class low_strings {
public:
    static constexpr size_t kBytes = 4u << 20;

    low_strings() {
        void* map = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (map == MAP_FAILED || reinterpret_cast<uintptr_t>(map) + kBytes > 0xffffffffu) {
            std::fprintf(stderr, "no memory below 4 GiB for the strings\n");
            std::abort();
        }
        base_ = static_cast<char*>(map);
        ASAN_POISON_MEMORY_REGION(base_, kBytes);
    }

    void clear() {
        ASAN_POISON_MEMORY_REGION(base_, used_);
        used_ = 0;
    }

    // A copy of `bytes` and a NUL, its start on an 8-byte boundary with a
    // poisoned 8 bytes at least behind it; nothing when the room is used up.
    const char* place(const std::string& bytes) {
        const size_t need = bytes.size() + 1;
        if (used_ + need + 16 > kBytes) {
            return nullptr;
        }
        char* at = base_ + used_;
        ASAN_UNPOISON_MEMORY_REGION(at, need);
        std::memcpy(at, bytes.data(), bytes.size());
        at[bytes.size()] = '\0';
        used_ += (need + 7) / 8 * 8 + 8;
        return at;
    }

private:
    char* base_ = nullptr;
    size_t used_ = 0;
};

low_strings& strings() {
    static low_strings room;
    return room;
}

class pool {
public:
    pool(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    uint8_t byte(uint8_t otherwise) { return at_ < size_ ? bytes_[at_++] : otherwise; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            w |= uint32_t{byte(0)} << (8 * i);
        }
        return w;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* const end_of_format = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t format_bytes = end_of_format == nullptr ? size : static_cast<size_t>(end_of_format - data);
    const std::string format(reinterpret_cast<const char*>(data), format_bytes);
    pool from(data + format_bytes + (end_of_format == nullptr ? 0 : 1),
              end_of_format == nullptr ? 0 : size - format_bytes - 1);

    const std::vector<format_step> steps = parse(format);
    strings().clear();
    std::vector<argument> args;
    for (const format_step& p : steps) {
        if (!p.has_directive) {
            continue;
        }
        switch (operand_of(p.conversion)) {
            case operand::number:
            case operand::character:
                args.push_back({from.word(), {}});
                break;
            case operand::string: {
                const uint32_t length = (uint32_t{from.byte(0)} | uint32_t{from.byte(0)} << 8) % kStringLengthModulus;
                std::string buffer;
                for (uint32_t i = 0; i < length; ++i) {
                    buffer += static_cast<char>(from.byte('x'));
                }
                const char* at = strings().place(buffer);
                if (at == nullptr) {
                    at = strings().place("");
                }
                if (at == nullptr) {
                    return 0;  // no room even for an empty string: not a case worth a run
                }
                args.push_back({static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)), std::string(at)});
                break;
            }
            case operand::none:
                break;
        }
    }
    const prediction expected = predict(format, steps, args);

    // Exactly sized copies: a read past the format's NUL or past the last
    // word is a heap overflow.
    const std::unique_ptr<char[]> format_copy(new char[format_bytes + 1]);
    std::memcpy(format_copy.get(), format.c_str(), format_bytes + 1);
    const std::unique_ptr<uint32_t[]> words(new uint32_t[args.size()]);
    for (size_t i = 0; i < args.size(); ++i) {
        words[i] = args[i].word;
    }

    recorder::reset();
    bool halted = false;
    try {
        lp_Print(format_copy.get(), words.get());
    } catch (const recorder::halted&) {
        halted = true;
    }
    const std::string line = recorder::line();

    if (halted != expected.fatal) {
        fail(halted ? "halted, but no run or field is longer than 256"
                    : "returned, but a run or field is longer than 256",
             format, expected.line, line);
    }
    if (line != expected.line) {
        fail("the bytes on the line are not the model's", format, expected.line, line);
    }
    return 0;
}
