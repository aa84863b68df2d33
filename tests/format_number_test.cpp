// format_number: the field it renders, its length, and that it touches no
// byte of the caller's buffer outside the field.
#include "console/format_number.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/fenced_page.hpp"

namespace {

// The flag arguments are plain int32_t, so 1 stands for the ordinary set value here. Other
// non-zero values have a test of their own below.
constexpr int32_t kSet = 1;
constexpr int32_t kClear = 0;
constexpr int32_t kMostNegative = std::numeric_limits<int32_t>::min();

// One call and its expected result. The value is an unsigned magnitude and the sign comes from the
// separate flag, so -123 is written as 123 with kSet. The name is a borrowed pointer, so whatever
// it points to must live until the row has been checked.
struct field_row {
    const char* name;
    uint32_t value;
    uint32_t base;
    int32_t negative;
    int32_t width;
    int32_t left_adjust;
    char padding;
    int32_t upper_case;
    std::string field;  // its size is the length that must be returned
};

// Keeps the argument order in one place, so the rows can be passed on whole and the three calls
// for a row differ in nothing but the buffer.
int32_t render(const field_row& row, char* buffer) {
    return format_number(buffer, row.value, row.base, row.negative, row.width, row.left_adjust, row.padding,
                         row.upper_case);
}

// Checks a row three ways. In a pre-filled buffer, a few bytes in: the bytes
// before and after the field keep their contents (no NUL follows the field).
// Flush against the guard after the field, and flush against the guard
// before it: no byte outside the field is even read.
void expect_field(const field_row& row) {
    // Sixteen bytes on each side catch a stray write near the field. The pattern 0xa5 is neither
    // NUL, a space nor '0', so a terminator or one fill character too many changes it.
    constexpr size_t kGuardBytes = 16;
    constexpr char kPattern = static_cast<char>(0xa5);
    const size_t length = row.field.size();

    // For "-00123" this makes 16 + 6 + 16 = 38 bytes, with the field at offsets 16 to 21. The
    // expected length places the rear guard, so a field that comes out too long shows up there as
    // well as in the returned length.
    std::vector<char> buffer(kGuardBytes + length + kGuardBytes, kPattern);
    EXPECT_EQ(render(row, buffer.data() + kGuardBytes), static_cast<int32_t>(length)) << row.name;
    EXPECT_EQ(std::string(buffer.data() + kGuardBytes, length), row.field) << row.name;
    // The strings are built with an explicit length, because the bytes compared are raw memory
    // with no terminator to stop at.
    EXPECT_EQ(std::string(buffer.data(), kGuardBytes), std::string(kGuardBytes, kPattern))
        << row.name << ": a byte before the field was written";
    EXPECT_EQ(std::string(buffer.data() + kGuardBytes + length, kGuardBytes), std::string(kGuardBytes, kPattern))
        << row.name << ": a byte after the field was written";

    // A fresh page for each row. Both placements below use it in turn, and the first result is
    // checked before the second call can overwrite it.
    fenced::page page;
    fenced::fault_report report(row.name);
    // The field's last byte is the page's last byte, so even a terminating NUL would land beyond
    // the end.
    char* const flush_with_end = page.end() - length;
    EXPECT_EQ(render(row, flush_with_end), static_cast<int32_t>(length)) << row.name;
    EXPECT_EQ(std::string(flush_with_end, length), row.field) << row.name;
    // Here the field starts on the page's first byte, so code that fills digits backwards and
    // steps one byte too far leaves the page at the front.
    EXPECT_EQ(render(row, page.first()), static_cast<int32_t>(length)) << row.name;
    EXPECT_EQ(std::string(page.first(), length), row.field) << row.name;
}

TEST(FormatNumber, Fields) {
    // In a width of 6, "123" with a sign takes four characters and leaves two of fill: "-00123"
    // with zeros, "  -123" with spaces. The sign counts towards the width, which is why "-7" fills
    // a width of 2 exactly. The longest number without fill is 33 characters, a sign and 32 binary
    // digits.
    const std::vector<field_row> rows = {
        {"negative, zeros between sign and digits", 123, 10, kSet, 6, kClear, '0', kClear, "-00123"},
        {"negative, spaces before the sign", 123, 10, kSet, 6, kClear, ' ', kClear, "  -123"},
        {"negative, any other padding before the sign", 123, 10, kSet, 6, kClear, 'x', kClear, "xx-123"},
        {"negative, left-adjusted", 123, 10, kSet, 6, kSet, ' ', kClear, "-123  "},
        {"negative, left-adjusted ignores '0'", 123, 10, kSet, 6, kSet, '0', kClear, "-123  "},
        {"negative, one zero", 7, 10, kSet, 3, kClear, '0', kClear, "-07"},
        {"negative, width below the number", 7, 10, kSet, 1, kClear, '0', kClear, "-7"},
        {"negative, width equal to the number", 7, 10, kSet, 2, kClear, '0', kClear, "-7"},
        {"zeros", 42, 10, kClear, 5, kClear, '0', kClear, "00042"},
        {"spaces", 42, 10, kClear, 5, kClear, ' ', kClear, "   42"},
        {"left-adjusted fills with spaces whatever the padding", 42, 10, kClear, 5, kSet, '0', kClear, "42   "},
        {"negative width asks for no fill", 42, 10, kClear, -5, kClear, '0', kClear, "42"},
        {"width below the number cuts nothing", 123, 10, kClear, 2, kClear, '0', kClear, "123"},
        {"zero", 0, 10, kClear, 0, kClear, ' ', kClear, "0"},
        {"negative zero", 0, 10, kSet, 0, kClear, ' ', kClear, "-0"},
        {"base 2", 5, 2, kClear, 0, kClear, ' ', kClear, "101"},
        {"base 8", 8, 8, kClear, 0, kClear, ' ', kClear, "10"},
        {"base 16 lower case", 0x2af, 16, kClear, 0, kClear, ' ', kClear, "2af"},
        {"base 16 upper case", 0x2af, 16, kClear, 0, kClear, ' ', kSet, "2AF"},
        {"base 16 zeros", 0x2af, 16, kClear, 8, kClear, '0', kClear, "000002af"},
        {"base 16 upper case left-adjusted", 0xff, 16, kClear, 4, kSet, '0', kSet, "FF  "},
        {"largest word in base 10", 0xffffffff, 10, kClear, 0, kClear, ' ', kClear, "4294967295"},
        {"largest word in base 16", 0xffffffff, 16, kClear, 0, kClear, ' ', kSet, "FFFFFFFF"},
        {"most negative word", 0x80000000, 10, kSet, 0, kClear, ' ', kClear, "-2147483648"},
        {"longest number", 0xffffffff, 2, kSet, 0, kClear, ' ', kClear, "-" + std::string(32, '1')},
        {"every lower-case digit", 0xfedcba98, 16, kClear, 0, kClear, ' ', kClear, "fedcba98"},
        {"every upper-case digit", 0xfedcba98, 16, kClear, 0, kClear, ' ', kSet, "FEDCBA98"},
        {"upper case leaves decimal digits", 0x01234567, 16, kClear, 0, kClear, ' ', kSet, "1234567"},
        {"letters beyond f in a larger base", 35, 36, kClear, 0, kClear, ' ', kClear, "z"},
        {"negative zero with zeros", 0, 10, kSet, 3, kClear, '0', kClear, "-00"},
        {"negative zero left-adjusted", 0, 10, kSet, 3, kSet, ' ', kClear, "-0 "},
    };
    for (const field_row& row : rows) {
        expect_field(row);
    }
}

TEST(FormatNumber, AnyNonZeroFlagCountsAsSet) {
    // Each value defeats a different shortcut: 2 has its lowest bit clear, -1 is not above zero,
    // 0x100 has a zero low byte, and the most negative value has nothing set but its top bit.
    const int32_t set_values[] = {2, -1, 0x100, kMostNegative};
    for (const int32_t set : set_values) {
        const std::string value = std::to_string(set);
        const std::vector<field_row> rows = {
            {"negative flag", 123, 10, set, 6, kClear, '0', kClear, "-00123"},
            {"left-adjust flag", 42, 10, kClear, 5, set, '0', kClear, "42   "},
            {"upper-case flag", 0x2af, 16, kClear, 0, kClear, ' ', set, "2AF"},
            {"every flag", 0xab, 16, set, 5, set, '0', set, "-AB  "},
        };
        // The row is copied because its name is replaced. The new name points into a string local
        // to this pass, which outlives the call that uses it.
        for (field_row row : rows) {
            const std::string name = std::string(row.name) + " " + value;
            row.name = name.c_str();
            expect_field(row);
        }
    }
}

TEST(FormatNumber, NegativeWidthGivesTheNumberAlone) {
    // The most negative value has no positive counterpart in 32 bits, so code that negates the
    // width would overflow on it. Its neighbour -2147483647 can still be negated, and -256 has a
    // zero low byte.
    const int32_t widths[] = {-1, -2, -256, kMostNegative, kMostNegative + 1};
    for (const int32_t width : widths) {
        const std::string value = std::to_string(width);
        const std::vector<field_row> rows = {
            {"right-adjusted", 42, 10, kClear, width, kClear, ' ', kClear, "42"},
            {"zeros", 42, 10, kClear, width, kClear, '0', kClear, "42"},
            {"negative with zeros", 123, 10, kSet, width, kClear, '0', kClear, "-123"},
            {"left-adjusted", 123, 10, kSet, width, kSet, ' ', kClear, "-123"},
        };
        for (field_row row : rows) {
            const std::string name = std::string(row.name) + ", width " + value;
            row.name = name.c_str();
            expect_field(row);
        }
    }
}

TEST(FormatNumber, OnlyZeroPaddingGoesBetweenSignAndDigits) {
    // 0xB0 is '0' with the top bit set; NUL and the letter O are no '0'
    // either. Each fills on the left of the sign.
    const std::vector<field_row> rows = {
        {"space", 123, 10, kSet, 6, kClear, ' ', kClear, "  -123"},
        {"letter O", 123, 10, kSet, 6, kClear, 'O', kClear, "OO-123"},
        {"digit 1", 123, 10, kSet, 6, kClear, '1', kClear, "11-123"},
        {"NUL", 123, 10, kSet, 6, kClear, '\0', kClear, std::string("\0\0-123", 6)},
        {"0xB0", 123, 10, kSet, 6, kClear, static_cast<char>(0xb0), kClear, "\xb0\xb0-123"},
        {"0xB0, no sign", 42, 10, kClear, 5, kClear, static_cast<char>(0xb0), kClear, "\xb0\xb0\xb0" "42"},
        {"'0'", 123, 10, kSet, 6, kClear, '0', kClear, "-00123"},
    };
    for (const field_row& row : rows) {
        expect_field(row);
    }
}

TEST(FormatNumber, WidestFieldOfTheFormatter) {
    // lp_Print asks for fields of up to 256 characters.
    const std::vector<field_row> rows = {
        {"spaces", 1, 10, kClear, 256, kClear, ' ', kClear, std::string(255, ' ') + "1"},
        {"left-adjusted", 1, 10, kClear, 256, kSet, ' ', kClear, "1" + std::string(255, ' ')},
        {"negative with zeros", 1, 10, kSet, 256, kClear, '0', kClear, "-" + std::string(254, '0') + "1"},
        {"binary", 0xffffffff, 2, kClear, 256, kClear, '0', kClear, std::string(224, '0') + std::string(32, '1')},
    };
    for (const field_row& row : rows) {
        expect_field(row);
    }
}

}  // namespace
