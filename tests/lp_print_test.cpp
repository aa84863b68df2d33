// lp_Print and console_printf: the bytes on the line, every console_write
// call in order, the format_number calls, and the fatal path.
//
// The link wraps console_write, format_number and lp_Print (--wrap in
// tests/CMakeLists.txt): each call made to them lands in a recorder here
// first and then goes on to the real routine, so the line is the one that the
// real console_write puts on the recording port.
#include "console/lp_print.hpp"

#include <gtest/gtest.h>
#include <alloca.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/texts.hpp"
#include "loader/boot_texts.hpp"
#include "support/fenced_page.hpp"
#include "support/recording_hardware.hpp"

// The linker's --wrap turns a reference to __real_X into the routine X itself. The labels spell
// the mangled names, parameter types included: jPKci is unsigned int, const char*, int. If a
// routine's signature changes, its labels here and its --wrap option must change with it, or the
// call no longer reaches the recorder.
void real_console_write(uint32_t context, const char* text, int32_t length) __asm__("__real__Z13console_writejPKci");
int32_t real_format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative, int32_t width,
                           int32_t left_adjust, char padding, int32_t upper_case)
    __asm__("__real__Z13format_numberPcjjiiici");
void real_lp_Print(const char* format, const uint32_t* words) __asm__("__real__Z8lp_PrintPKcPKj");

// References to X that an object file leaves undefined are sent to __wrap_X. A call that is
// resolved inside the object file defining X is not diverted, so the recorders see just the calls
// that cross object files.
void recording_console_write(uint32_t context, const char* text, int32_t length)
    __asm__("__wrap__Z13console_writejPKci");
int32_t recording_format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative, int32_t width,
                                int32_t left_adjust, char padding, int32_t upper_case)
    __asm__("__wrap__Z13format_numberPcjjiiici");
void recording_lp_Print(const char* format, const uint32_t* words) __asm__("__wrap__Z8lp_PrintPKcPKj");

namespace {

// The longest literal run or field that lp_Print sends; one byte more ends in the fatal path.
constexpr size_t kFieldBytes = 256;
constexpr int32_t kFatalLength = 24;
const std::string kFatalMessage = "fatal error in lp_Print!";

// Both the address and the bytes are kept. The address tells where the text came from: the format,
// the field buffer or a fixed text. The bytes have to be copied at the call, because a later field
// overwrites the same buffer.
struct write_call {
    uint32_t context;
    const char* text;
    int32_t length;
    std::string bytes;  // the run's bytes as passed; none for a length of 0 or below
};

struct number_call {
    uint32_t value;
    uint32_t base;
    int32_t negative;
    int32_t width;
    int32_t left_adjust;
    char padding;
    int32_t upper_case;
    bool operator==(const number_call& o) const {
        return value == o.value && base == o.base && negative == o.negative && width == o.width &&
               left_adjust == o.left_adjust && padding == o.padding && upper_case == o.upper_case;
    }
};

// googletest finds this by argument-dependent lookup and uses it when a comparison fails;
// otherwise it would dump the struct's raw bytes. The padding passes through unsigned char so that
// a byte such as 0xff prints as ff and is not sign-extended.
void PrintTo(const number_call& c, std::ostream* out) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "format_number(value 0x%x, base %u, negative %d, width %d, left %d, padding 0x%02x, upper %d)",
                  c.value, c.base, c.negative, c.width, c.left_adjust, static_cast<unsigned char>(c.padding),
                  c.upper_case);
    *out << text;
}

struct print_call {
    const char* format;
    // Kept beside the copied words so that a test can check the list is not null even when it
    // asked for no words.
    const uint32_t* word_list;    // the address handed over
    std::vector<uint32_t> words;  // as many as the test asked to be copied
};

// What the recorders saw since the last reset, together with two settings for them. Assigning {}
// clears the settings too, so words_to_copy and watched must be set after a reset, not before it.
struct record {
    std::vector<write_call> writes;
    std::vector<number_call> numbers;
    // One entry for each entry of numbers, in the same order. The addresses stay out of
    // number_call because a row cannot know them in advance, and comparing them would make each
    // row fail.
    std::vector<char*> number_buffers;
    std::vector<print_call> prints;
    // How many argument words of each lp_Print call to copy: console_printf's
    // words are gone once it returns.
    size_t words_to_copy = 0;
    // When set: at every console_write call, a copy of these kFieldBytes
    // bytes, taken before the call goes on.
    const char* watched = nullptr;
    std::vector<std::string> watched_copies;
};

// The recorders and the tests share this one record. patterned_stack::run fills it from another
// thread, but joins that thread before it returns, so the test reads it afterwards without a lock.
record& seen() {
    static record r;
    return r;
}

}  // namespace

// The call is recorded before it is passed on, so it stays in the record even if the real routine
// does not return.
void recording_console_write(uint32_t context, const char* text, int32_t length) {
    record& r = seen();
    // A length of 0 or below must not reach the string constructor: -1 cast to size_t is the
    // largest size there is, and std::string would throw. The raw length is still stored, for
    // field_of_length to report.
    r.writes.push_back({context, text, length, length > 0 ? std::string(text, static_cast<size_t>(length)) : ""});
    if (r.watched != nullptr) {
        r.watched_copies.emplace_back(r.watched, kFieldBytes);
    }
    real_console_write(context, text, length);
}

// The result of the real routine is handed back unchanged, so lp_Print continues just as it would
// without the recorder.
int32_t recording_format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative, int32_t width,
                                int32_t left_adjust, char padding, int32_t upper_case) {
    seen().numbers.push_back({value, base, negative, width, left_adjust, padding, upper_case});
    seen().number_buffers.push_back(buffer);
    return real_format_number(buffer, value, base, negative, width, left_adjust, padding, upper_case);
}

void recording_lp_Print(const char* format, const uint32_t* words) {
    // With words_to_copy at its default of 0 the range is empty and no word is read. That matters
    // for rows without words, whose list points at the guard. A test that raises the count must
    // pass at least that many words.
    seen().prints.push_back({format, words, std::vector<uint32_t>(words, words + seen().words_to_copy)});
    real_lp_Print(format, words);
}

namespace {

// Makes control bytes and bytes from 0x7f up visible in failure messages: a line feed with its
// carriage return shows as \n\r, a NUL as \x00. Comparisons apply it to both sides.
std::string escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// The console_write calls, each named the way the rows give them:
//   format[12+5]   a literal run, or a lone conversion character, straight
//                  from the format: its offset there and its length
//   field "  7"    from the field buffer; its length instead when that is
//                  0 or below
//   end            the empty text (one NUL), length 1
//   fatal          the fatal message, length 24
std::string run(int32_t offset, int32_t length) {
    return "format[" + std::to_string(offset) + "+" + std::to_string(length) + "]";
}
// A character after % that is no known conversion, or the second % of %%, is sent by itself as one
// byte from the format.
std::string alone(int32_t offset) { return run(offset, 1); }
std::string field(const std::string& bytes) { return "field \"" + escaped(bytes) + "\""; }
std::string field_of_length(int32_t length) { return "field of length " + std::to_string(length); }
const std::string kEnd = "end";
const std::string kFatal = "fatal";

// format_bytes counts the terminating NUL. An empty run at the very end, such as offset 2 of "%d",
// points at that NUL and must still be recognised as coming from the format.
bool in_format(const char* text, const char* format, size_t format_bytes) {
    return text >= format && text < format + format_bytes;
}

// Neither from the format nor one of the formatter's own texts.
bool from_field_buffer(const write_call& call, const char* format, size_t format_bytes) {
    // The two fixed texts are recognised by address and not by content, so a field that happens to
    // hold the same characters still counts as a field.
    return !in_format(call.text, format, format_bytes) && call.text != text_empty && call.text != text_fatal;
}

// Sorts by address first and by content after. The fixed texts get their short names only with the
// right length: the fatal text sent with length 23 would fall through and appear as a field, which
// no row expects, so the comparison fails and shows the bytes.
std::string describe(const write_call& call, const char* format, size_t format_bytes) {
    std::string name;
    if (in_format(call.text, format, format_bytes)) {
        name = run(static_cast<int32_t>(call.text - format), call.length);
    } else if (call.text == text_empty && call.length == 1) {
        name = kEnd;
    } else if (call.text == text_fatal && call.length == kFatalLength && call.bytes == kFatalMessage) {
        name = kFatal;
    } else if (call.length > 0) {
        name = field(call.bytes);
    } else {
        name = field_of_length(call.length);
    }
    // The rows never mention a context, so a call with any context but 0 gets a longer name and
    // fails the rows that compare writes.
    if (call.context != 0) {
        name += " with context " + std::to_string(call.context);
    }
    return name;
}

std::vector<std::string> describe_writes(const char* format, size_t format_bytes) {
    std::vector<std::string> names;
    for (const write_call& call : seen().writes) {
        names.push_back(describe(call, format, format_bytes));
    }
    return names;
}

// The field buffer as console_write and format_number saw it: one buffer for
// the whole call, outside the format.
void expect_one_field_buffer(const std::string& name, const char* format, size_t format_bytes) {
    // Combines the addresses given to format_number with those given to console_write, so a number
    // formatted in one buffer and sent from another is noticed.
    std::vector<const char*> buffers(seen().number_buffers.begin(), seen().number_buffers.end());
    for (const write_call& call : seen().writes) {
        if (from_field_buffer(call, format, format_bytes)) {
            buffers.push_back(call.text);
        }
    }
    // A call without fields leaves the list empty; the loop then does not run, and front() is not
    // reached on an empty vector.
    for (const char* buffer : buffers) {
        EXPECT_EQ(buffer, buffers.front()) << name << ": the fields do not share one buffer";
    }
}

// Gives the line expected from a plain text: "done!\n" becomes "done!\n\r", the carriage return
// after the line feed.
std::string with_carriage_returns(const std::string& text) {
    std::string line;
    for (const char c : text) {
        line += c;
        if (c == '\n') {
            line += '\r';
        }
    }
    return line;
}

// For %d the value is the magnitude and the sign travels separately: the word 0xffffff85 is -123
// and is expected as value 123 with negative 1. The most negative word, 0x80000000, keeps its bits
// as its own magnitude.
number_call number(uint32_t value, uint32_t base, int32_t negative, int32_t width, int32_t left_adjust, char padding,
                   int32_t upper_case) {
    return {value, base, negative, width, left_adjust, padding, upper_case};
}

using writes = std::vector<std::string>;
using numbers = std::vector<number_call>;

struct format_row {
    std::string name;
    std::string format;
    std::vector<uint32_t> words;  // exactly the words the format takes
    std::string line;             // carriage returns after line feeds included
    // An absent value leaves the calls unchecked, while an empty list demands that there were
    // none. numbers{} is therefore a real expectation and std::nullopt is not.
    std::optional<writes> expected_writes;    // the console_write calls, where the row checks them
    std::optional<numbers> expected_numbers;  // the format_number calls, where the row checks them
    bool halts = false;                       // ends in the fatal path instead of returning
};

// The starting value is other, so a run that neither returned nor reached the halt matches no row.
enum class ending { returned, halted, other };

// Each row runs with its format as the last bytes of a read-only page and its
// words as the last words of another, so that reading past the format's NUL
// or taking one word too many faults; a row without words gets the guard
// itself as its words. %s strings sit below 4 GiB, each flush against a
// guard, so a word can hold their address.
class Formatter : public ::testing::Test {
protected:
    // Needed by the tests that call console_printf directly; check() resets again before each row,
    // since many rows share one test.
    void SetUp() override {
        recorder::reset();
        seen() = {};
    }

    // The word holds the whole address only because the page lies below 4 GiB; a higher address
    // would lose its upper half in the cast. The page stays in strings_ until the fixture is
    // destroyed, so a table can be built in full before its first row runs. The copied size
    // includes the NUL, which makes even an empty string occupy one byte.
    uint32_t string_word(const std::string& text) {
        strings_.push_back(std::make_unique<fenced::page>(true));
        const char* at = strings_.back()->place_at_end(text.c_str(), text.size() + 1);
        strings_.back()->read_only();
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at));
    }

    // The page was left read-only by the previous row, so it is opened before writing. All rows
    // share it: the pointer returned here shows the next row's format once that has been placed.
    const char* place_format(const std::string& format) {
        format_page_.read_write();
        const char* at = format_page_.place_at_end(format.c_str(), format.size() + 1);
        format_page_.read_only();
        return at;
    }

    // The words end at a page boundary and take a multiple of four bytes, so the returned pointer
    // is aligned for uint32_t.
    const uint32_t* place_words(const std::vector<uint32_t>& words) {
        if (words.empty()) {
            return reinterpret_cast<const uint32_t*>(words_page_.end());
        }
        words_page_.read_write();
        const char* at = words_page_.place_at_end(words.data(), words.size() * sizeof(uint32_t));
        words_page_.read_only();
        return reinterpret_cast<const uint32_t*>(at);
    }

    // Runs one row from a clean record and hands the result to expect_outcome. The reset must come
    // before the call and not after it, because the expectations read what the recorders gathered.
    void check(const format_row& row) {
        recorder::reset();
        seen() = {};
        const char* format = place_format(row.format);
        const uint32_t* words = place_words(row.words);
        ending how = ending::other;
        {
            // The inner scope limits the report, with the row's name, to the call under test; the
            // expectations run after it has ended.
            fenced::fault_report report(row.name);
            try {
                lp_Print(format, words);
                how = ending::returned;
            } catch (const recorder::halted&) {
                how = ending::halted;
            }
        }
        expect_outcome(row, format, how);
    }

    // Shared by check() and the field buffer test, which runs lp_Print in another way. The
    // expectations do not stop at the first difference, so a failing row reports its ending, line,
    // writes and numbers together.
    static void expect_outcome(const format_row& row, const char* format, ending how) {
        // Adds the NUL, for the reason given at in_format.
        const size_t format_bytes = row.format.size() + 1;
        EXPECT_EQ(how, row.halts ? ending::halted : ending::returned) << row.name;
        EXPECT_EQ(escaped(recorder::line()), escaped(row.line)) << row.name;
        if (row.expected_writes) {
            EXPECT_EQ(describe_writes(format, format_bytes), *row.expected_writes) << row.name;
        }
        if (row.expected_numbers) {
            EXPECT_EQ(seen().numbers, *row.expected_numbers) << row.name;
        }
        expect_one_field_buffer(row.name, format, format_bytes);
    }

    // Format and words have separate pages so that each can end directly at a guard of its own.
    fenced::page format_page_;
    fenced::page words_page_;
    std::vector<std::unique_ptr<fenced::page>> strings_;
};

// Together the rows fix the order in which a directive is read: one l, one -, one 0, the width, a
// dot with precision, then the conversion. Whatever comes out of that order is taken as the
// conversion itself. In "%lld" the first l is skipped, the second is sent alone from offset 2, and
// "d" follows as literal text from offset 3.
TEST_F(Formatter, Conversions) {
    const uint32_t hello = string_word("hello");
    // A literal run goes out before each directive and after the last one, even when it is empty.
    // "%d" therefore makes four calls: format[0+0], the field, format[2+0] and the end. The rows
    // that leave the writes open check the line and, where given, the numbers.
    const std::vector<format_row> rows = {
        {"empty format", "", {}, "", writes{run(0, 0), kEnd}, numbers{}},
        {"%%", "%%", {}, "%", writes{run(0, 0), alone(1), run(2, 0), kEnd}, numbers{}},
        {"%d negative", "%d", {0xffffff85}, "-123", writes{run(0, 0), field("-123"), run(2, 0), kEnd},
         numbers{number(123, 10, 1, 0, 0, ' ', 0)}},
        {"%d most negative", "%d", {0x80000000}, "-2147483648", std::nullopt,
         numbers{number(0x80000000, 10, 1, 0, 0, ' ', 0)}},
        {"%d positive", "%d", {0x7fffffff}, "2147483647", std::nullopt,
         numbers{number(0x7fffffff, 10, 0, 0, 0, ' ', 0)}},
        {"%D is %d", "%D", {0xffffffff}, "-1", std::nullopt, numbers{number(1, 10, 1, 0, 0, ' ', 0)}},
        {"%u", "%u", {0xffffffff}, "4294967295", std::nullopt, numbers{number(0xffffffff, 10, 0, 0, 0, ' ', 0)}},
        {"%U is %u", "%U", {0xffffffff}, "4294967295", std::nullopt, numbers{number(0xffffffff, 10, 0, 0, 0, ' ', 0)}},
        {"%o", "%o", {0xffffffff}, "37777777777", std::nullopt, numbers{number(0xffffffff, 8, 0, 0, 0, ' ', 0)}},
        {"%O is %o", "%O", {8}, "10", std::nullopt, numbers{number(8, 8, 0, 0, 0, ' ', 0)}},
        {"%b", "%b", {5}, "101", std::nullopt, numbers{number(5, 2, 0, 0, 0, ' ', 0)}},
        {"%x", "%x", {0x2af}, "2af", std::nullopt, numbers{number(0x2af, 16, 0, 0, 0, ' ', 0)}},
        {"%X", "%X", {0x2af}, "2AF", std::nullopt, numbers{number(0x2af, 16, 0, 0, 0, ' ', 1)}},
        {"%ld", "%ld", {7}, "7", std::nullopt, numbers{number(7, 10, 0, 0, 0, ' ', 0)}},
        {"%lld: the second l is the conversion", "%lld", {}, "ld",
         writes{run(0, 0), alone(2), run(3, 1), kEnd}, numbers{}},
        {"%08lx: l after the width is the conversion", "%08lx", {}, "lx", writes{run(0, 0), alone(3), run(4, 1), kEnd},
         numbers{}},
        {"%-ld: l after the flag is the conversion", "%-ld", {}, "ld", writes{run(0, 0), alone(2), run(3, 1), kEnd},
         numbers{}},
        {"%0-5d: - after 0 is the conversion", "%0-5d", {}, "-5d",
         writes{run(0, 0), alone(2), run(3, 2), kEnd}, numbers{}},
        {"%--5d: a second - is the conversion", "%--5d", {}, "-5d",
         writes{run(0, 0), alone(2), run(3, 2), kEnd}, numbers{}},
        {"%1.2.3d: a second . is the conversion", "%1.2.3d", {}, ".3d", writes{run(0, 0), alone(4), run(5, 2), kEnd},
         numbers{}},
        {"%-05d", "%-05d", {7}, "7    ", std::nullopt, numbers{number(7, 10, 0, 5, 1, '0', 0)}},
        {"%l-5d", "%l-5d", {7}, "7    ", std::nullopt, numbers{number(7, 10, 0, 5, 1, ' ', 0)}},
        {"%05d negative", "%05d", {0xfffffff6}, "-0010", std::nullopt, numbers{number(10, 10, 1, 5, 0, '0', 0)}},
        {"%005d: flag, then width 05", "%005d", {7}, "00007", std::nullopt, numbers{number(7, 10, 0, 5, 0, '0', 0)}},
        {"%00d: flag, then width 0", "%00d", {7}, "7", std::nullopt, numbers{number(7, 10, 0, 0, 0, '0', 0)}},
        {"%5.3d: precision ignored", "%5.3d", {7}, "    7", std::nullopt, numbers{number(7, 10, 0, 5, 0, ' ', 0)}},
        {"%.5d: precision is no width", "%.5d", {7}, "7", std::nullopt, numbers{number(7, 10, 0, 0, 0, ' ', 0)}},
        {"%c low byte of the word", "%c", {0x12345641}, "A", writes{run(0, 0), field("A"), run(2, 0), kEnd}, numbers{}},
        {"%3c", "%3c", {0x41}, "  A", writes{run(0, 0), field("  A"), run(3, 0), kEnd}, numbers{}},
        {"%-3c", "%-3c", {0x41}, "A  ", std::nullopt, numbers{}},
        {"%03c: no zeros", "%03c", {0x41}, "  A", std::nullopt, numbers{}},
        {"%c of NUL", "%c", {0}, "", writes{run(0, 0), field(std::string(1, '\0')), run(2, 0), kEnd}, numbers{}},
        {"%3c of NUL", "%3c", {0}, std::string("  \0", 3), std::nullopt, numbers{}},
        {"%c of a line feed", "%c", {0x0a}, "\n\r", std::nullopt, numbers{}},
        {"%c of 0xFF", "%c", {0xff}, "\xff", std::nullopt, numbers{}},
        {"%s", "%s", {hello}, "hello", writes{run(0, 0), field("hello"), run(2, 0), kEnd}, numbers{}},
        {"%8s", "%8s", {hello}, "   hello", std::nullopt, numbers{}},
        {"%-8s", "%-8s", {hello}, "hello   ", std::nullopt, numbers{}},
        {"%08s: no zeros", "%08s", {hello}, "   hello", std::nullopt, numbers{}},
        {"%2s: never cut", "%2s", {hello}, "hello", std::nullopt, numbers{}},
        {"%5.2s: precision ignored", "%5.2s", {string_word("abcdef")}, "abcdef", std::nullopt, numbers{}},
        {"%s of an empty string", "%s", {string_word("")}, "", writes{run(0, 0), field_of_length(0), run(2, 0), kEnd},
         numbers{}},
        {"%i", "%i", {}, "i", writes{run(0, 0), alone(1), run(2, 0), kEnd}, numbers{}},
        {"%q", "%q", {}, "q", writes{run(0, 0), alone(1), run(2, 0), kEnd}, numbers{}},
        {"%p", "%p", {}, "p", std::nullopt, numbers{}},
        {"%B", "%B", {}, "B", std::nullopt, numbers{}},
        {"%C", "%C", {}, "C", std::nullopt, numbers{}},
        {"%S", "%S", {}, "S", std::nullopt, numbers{}},
        {"%-05.3q: what stands between is dropped", "%-05.3q", {}, "q",
         writes{run(0, 0), alone(6), run(7, 0), kEnd}, numbers{}},
        {"% then byte 0x80", "%\x80", {}, "\x80", writes{run(0, 0), alone(1), run(2, 0), kEnd}, numbers{}},
        {"% then byte 0xFF", "%\xff", {}, "\xff", std::nullopt, numbers{}},
    };
    for (const format_row& row : rows) {
        check(row);
    }
}

TEST_F(Formatter, CallsFollowTheFormatAndTakeTheirWordsInOrder) {
    // A directive that wrongly took a word would be caught by the guard: in "%q%u" with the single
    // word 3, a word spent on q would leave %u reading beyond the page. The offsets follow from
    // the format: in "%c%%%c" the lone % is at 3 and the last directive covers 4 and 5, so the
    // closing run starts at 6.
    const std::vector<format_row> rows = {
        {"a literal between every directive",
         "a%db%xc%sd%ce",
         {5, 0xab, string_word("hello"), 'Z'},
         "a5babchellodZe",
         writes{run(0, 1), field("5"), run(3, 1), field("ab"), run(6, 1), field("hello"), run(9, 1), field("Z"),
                run(12, 1), kEnd},
         numbers{number(5, 10, 0, 0, 0, ' ', 0), number(0xab, 16, 0, 0, 0, ' ', 0)}},
        {"%% takes no word",
         "%c%%%c",
         {'A', 'B'},
         "A%B",
         writes{run(0, 0), field("A"), run(2, 0), alone(3), run(4, 0), field("B"), run(6, 0), kEnd},
         numbers{}},
        {"a lone conversion character takes no word",
         "%q%u",
         {3},
         "q3",
         writes{run(0, 0), alone(1), run(2, 0), field("3"), run(4, 0), kEnd},
         numbers{number(3, 10, 0, 0, 0, ' ', 0)}},
        {"text without a directive", "plain text\n", {}, "plain text\n\r", writes{run(0, 11), kEnd}, numbers{}},
    };
    for (const format_row& row : rows) {
        check(row);
    }
}

// These rows pass no words, so taking one for an unfinished directive would fault. The last format
// has a width far above the limit and still does not halt, because no field is built.
TEST_F(Formatter, DirectiveCutOffByTheEndIsDropped) {
    for (const char* cut : {"%", "%5", "%-", "%.", "%l", "%0", "%l-05.3", "%123456789012"}) {
        const std::string format = std::string("ab") + cut;
        // The closing run is empty and starts at the format's NUL, with the dropped directive sent
        // nowhere: for "ab%5" the calls are format[0+2], format[4+0] and the end.
        check({"format " + format,
               format,
               {},
               "ab",
               writes{run(0, 2), run(static_cast<int32_t>(format.size()), 0), kEnd},
               numbers{}});
    }
}

TEST_F(Formatter, WorkedExampleOfTheHandOverMessage) {
    check({"hand-over message",
           text_starting,
           {0x80060000},
           "Starting kernel at 80060000...\n\r\n\r",
           writes{run(0, 19), field("80060000"), run(23, 5), kEnd},
           numbers{number(0x80060000, 16, 0, 8, 0, '0', 0)}});
    // 19 characters before the number, 8 digits and 5 characters after it make 32; the two line
    // feeds among those 5 each add a carriage return, which gives 34.
    EXPECT_EQ(recorder::line().size(), 34u);
}

TEST_F(Formatter, BootTextsWithoutDirectiveGoOutAsOneRun) {
    const char* const texts[] = {text_banner, text_notice,  text_bad_properties, text_halted,
                                 text_decompressing, text_done, text_failed, text_data_error};
    // The whole text must be one run from offset 0. A text that gained a % would be split into
    // several runs, and one that grew beyond 256 characters would end in the fatal path; either
    // fails here.
    for (const char* text : texts) {
        const std::string format = text;
        check({"boot text \"" + escaped(format) + "\"",
               format,
               {},
               with_carriage_returns(format),
               writes{run(0, static_cast<int32_t>(format.size())), kEnd},
               numbers{}});
    }
}

// 256 itself is still allowed, for literal runs and for fields alike, and the padding and the sign
// count towards it: "%0256d" of -1 is the minus, 254 zeros and the 1.
TEST_F(Formatter, RunsAndFieldsOfTheLimitAreSentWhole) {
    // Four of these make a string of exactly 256 bytes. Its NUL does not count towards the limit,
    // or the row would halt.
    const std::string quarter(64, 'q');
    const std::vector<format_row> rows = {
        {"literal run of 256", std::string(256, 'x'), {}, std::string(256, 'x'), writes{run(0, 256), kEnd}, numbers{}},
        {"literal run of 256 after a directive",
         "%c" + std::string(256, 'x'),
         {'A'},
         "A" + std::string(256, 'x'),
         writes{run(0, 0), field("A"), run(2, 256), kEnd},
         numbers{}},
        {"%256d", "%256d", {1}, std::string(255, ' ') + "1", std::nullopt, numbers{number(1, 10, 0, 256, 0, ' ', 0)}},
        {"%-256d", "%-256d", {1}, "1" + std::string(255, ' '), std::nullopt, numbers{number(1, 10, 0, 256, 1, ' ', 0)}},
        {"%0256d negative", "%0256d", {0xffffffff}, "-" + std::string(254, '0') + "1", std::nullopt,
         numbers{number(1, 10, 1, 256, 0, '0', 0)}},
        {"%256c", "%256c", {'A'}, std::string(255, ' ') + "A", std::nullopt, numbers{}},
        {"%-256c", "%-256c", {'A'}, "A" + std::string(255, ' '), std::nullopt, numbers{}},
        {"%256s of one byte", "%256s", {string_word("z")}, std::string(255, ' ') + "z", std::nullopt, numbers{}},
        {"%-256s of one byte", "%-256s", {string_word("z")}, "z" + std::string(255, ' '), std::nullopt, numbers{}},
        {"%s of 256 bytes", "%s", {string_word(quarter + quarter + quarter + quarter)},
         quarter + quarter + quarter + quarter, std::nullopt, numbers{}},
    };
    for (const format_row& row : rows) {
        check(row);
    }
}

// Width digits are gathered modulo 2^32 and the result is read as signed, so 4294967297 becomes 1
// and 4294967295 becomes -1. A negative width passes the limit check and adds no padding. For %c
// it is also the length sent, so no byte appears, whereas %s still sends the whole string.
TEST_F(Formatter, WidthsWrapInThirtyTwoBits) {
    const uint32_t hello = string_word("hello");
    const std::vector<format_row> rows = {
        {"2^32 + 1 is width 1", "%4294967297d", {7}, "7", std::nullopt, numbers{number(7, 10, 0, 1, 0, ' ', 0)}},
        {"2^32 - 1 is width -1", "%4294967295d", {7}, "7", std::nullopt, numbers{number(7, 10, 0, -1, 0, ' ', 0)}},
        {"2^31 is the most negative width", "%2147483648d", {7}, "7", std::nullopt,
         numbers{number(7, 10, 0, std::numeric_limits<int32_t>::min(), 0, ' ', 0)}},
        {"10 * 2^32 + 10 is width 10", "%42949672970d", {7}, "         7", std::nullopt,
         numbers{number(7, 10, 0, 10, 0, ' ', 0)}},
        {"%c of width -1 sends a negative length",
         "%4294967295c",
         {'A'},
         "",
         writes{run(0, 0), field_of_length(-1), run(12, 0), kEnd},
         numbers{}},
        {"%-c of width -1 sends a negative length",
         "%-4294967295c",
         {'A'},
         "",
         writes{run(0, 0), field_of_length(-1), run(13, 0), kEnd},
         numbers{}},
        {"%c of width 2^32 is width 0", "%4294967296c", {'A'}, "A", std::nullopt, numbers{}},
        {"%s of width -256", "%4294967040s", {hello}, "hello", std::nullopt, numbers{}},
        {"%s of width -1", "%4294967295s", {hello}, "hello", std::nullopt, numbers{}},
    };
    for (const format_row& row : rows) {
        check(row);
    }
}

// The fatal rows: only the fatal message after what went before, no return,
// no format_number call for the over-long run or field, nothing after it.
std::vector<format_row> fatal_rows(const std::function<uint32_t(const std::string&)>& string_word) {
    // Exactly at the limit; the rows add one more Q to reach 257. string_word comes in as a
    // function because this table stands outside the fixture, while the strings must live in the
    // fixture of the test that uses them.
    const std::string longest(256, 'Q');
    return {
        {"literal run of 257", std::string(257, 'x'), {}, kFatalMessage, writes{kFatal}, numbers{}, true},
        {"literal run of 257 after a directive",
         "%d" + std::string(257, 'y'),
         {1},
         "1" + kFatalMessage,
         writes{run(0, 0), field("1"), kFatal},
         numbers{number(1, 10, 0, 0, 0, ' ', 0)},
         true},
        {"%257d", "ab%257dcd", {1}, "ab" + kFatalMessage, writes{run(0, 2), kFatal}, numbers{}, true},
        {"%-257d", "ab%-257dcd", {1}, "ab" + kFatalMessage, writes{run(0, 2), kFatal}, numbers{}, true},
        {"%4294967553d wraps to 257", "ab%4294967553d", {1}, "ab" + kFatalMessage, writes{run(0, 2), kFatal}, numbers{},
         true},
        {"%257c", "ab%257ccd", {'A'}, "ab" + kFatalMessage, writes{run(0, 2), kFatal}, numbers{}, true},
        {"%-257c", "ab%-257c", {'A'}, "ab" + kFatalMessage, writes{run(0, 2), kFatal}, numbers{}, true},
        {"%257s", "ab%257scd", {string_word("z")}, "ab" + kFatalMessage, writes{run(0, 2), kFatal}, numbers{}, true},
        {"%s of 257 bytes", "ab%scd", {string_word(longest + "Q")}, "ab" + kFatalMessage,
         writes{run(0, 2), kFatal}, numbers{}, true},
        {"%-s of 257 bytes", "%-s", {string_word(longest + "Q")}, kFatalMessage,
         writes{run(0, 0), kFatal}, numbers{}, true},
        {"%300s of a short string", "%300s", {string_word("z")}, kFatalMessage,
         writes{run(0, 0), kFatal}, numbers{}, true},
        {"over-long field after a field",
         "%c%257c",
         {'Z', 'A'},
         "Z" + kFatalMessage,
         writes{run(0, 0), field("Z"), run(2, 0), kFatal},
         numbers{},
         true},
    };
}

// Text before the failing directive is already on the line when the limit is checked, hence the
// "ab" in front of the message. The "cd" that follows some directives must not appear, which shows
// that formatting stopped there.
TEST_F(Formatter, OverlongRunsAndFieldsSendOnlyTheFatalMessageAndHalt) {
    for (const format_row& row : fatal_rows([this](const std::string& s) { return string_word(s); })) {
        check(row);
    }
}

// lp_Print on a thread whose stack starts out filled with a pattern, so that
// what it writes into its field buffer shows. The buffer's address is learnt
// from a first run ("%c", whose field is passed to console_write); every run
// takes the same path from the thread's entry on the same stack memory, so
// lp_Print's frame, and the buffer in it, lie at the same place each time.
// The runs call the real lp_Print straight away, below a gap that keeps its
// frame clear of what the thread's start-up wrote, so nothing but the pattern
// lies there when it starts.
class patterned_stack {
public:
    static constexpr size_t kBytes = 1 << 20;
    // No field in the rows run on this stack contains this byte, so a byte that still holds it was
    // not written by a field.
    static constexpr char kPattern = static_cast<char>(0xa5);

    // The mapping starts on a page boundary, which meets the alignment pthread_attr_setstack asks
    // for, and it stays mapped after a thread ends, so the buffer can still be read then.
    patterned_stack() {
        void* mapping = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            throw std::runtime_error("mmap of a thread stack failed");
        }
        base_ = static_cast<char*>(mapping);
    }
    ~patterned_stack() { munmap(base_, kBytes); }
    // A copy would unmap the same memory a second time.
    patterned_stack(const patterned_stack&) = delete;
    patterned_stack& operator=(const patterned_stack&) = delete;

    // Checks the whole range and not just its first byte, because the recorder will copy all of
    // it.
    bool contains(const char* p, size_t n) const { return p >= base_ && p + n <= base_ + kBytes; }

    // Fills the stack, runs one lp_Print call on it in a new thread and returns how the call
    // ended. Filling again each time removes what the previous run left, and no thread is using
    // the memory at that point.
    ending run(const char* format, const uint32_t* words) {
        std::memset(base_, kPattern, kBytes);
        job j{format, words, ending::other};
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        // Takes the lowest address of the stack and its size, not its top.
        pthread_attr_setstack(&attributes, base_, kBytes);
        pthread_t thread;
        if (pthread_create(&thread, &attributes, &entry, &j) != 0) {
            throw std::runtime_error("pthread_create failed");
        }
        // The thread writes its result into j, which lives in this frame, so the function must not
        // return before the thread has ended.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attributes);
        return j.how;
    }

private:
    struct job {
        const char* format;
        const uint32_t* words;
        ending how;
    };

    // Must be larger than what the thread's start-up writes, and together with lp_Print's own
    // frames and those of the calls below it must fit in kBytes.
    static constexpr size_t kGapBytes = 16 * 1024;

    // Static, because pthread_create takes a plain function and not a member. Both kinds of catch
    // are needed: an exception that left the thread's entry would end the whole test program.
    static void* entry(void* argument) {
        job& j = *static_cast<job*>(argument);
        char* gap = static_cast<char*>(alloca(kGapBytes));
        asm volatile("" : : "r"(gap) : "memory");  // keeps the gap, writes nothing into it
        try {
            // This goes past the lp_Print recorder, so prints stays empty in these runs;
            // console_write and format_number are still recorded.
            real_lp_Print(j.format, j.words);
            j.how = ending::returned;
        } catch (const recorder::halted&) {
            j.how = ending::halted;
        } catch (...) {
            j.how = ending::other;
        }
        return nullptr;
    }

    char* base_;
};

TEST_F(Formatter, FieldBufferHoldsNothingButTheFieldsSent) {
    patterned_stack stack;

    // The word can be an ordinary local, since this run is only there to find the buffer's
    // address.
    const uint32_t calibration_word = 'Z';
    ASSERT_EQ(stack.run("%c", &calibration_word), ending::returned);
    // An empty run, the field, another empty run and the end make four calls, so the field is at
    // index 1.
    ASSERT_EQ(seen().writes.size(), 4u);
    const char* buffer = seen().writes[1].text;
    // Must hold before the address is watched: the recorder reads all 256 bytes from it at each
    // console_write call, and outside the mapping that could fault.
    ASSERT_TRUE(stack.contains(buffer, kFieldBytes)) << "the %c field was not sent from lp_Print's stack";
    // The thread has ended, but its stack is still mapped, and the field's byte must still be
    // there.
    ASSERT_EQ(buffer[0], 'Z');

    std::vector<format_row> rows = fatal_rows([this](const std::string& s) { return string_word(s); });
    const uint32_t hello = string_word("hello");
    const std::vector<format_row> fields = {
        {"%c of width -1", "%4294967295c", {'A'}, "", writes{run(0, 0), field_of_length(-1), run(12, 0), kEnd},
         numbers{}},
        {"%-c of width -1", "ab%-4294967295c", {'A'}, "ab", writes{run(0, 2), field_of_length(-1), run(15, 0), kEnd},
         numbers{}},
        {"%3c", "%3c", {'A'}, "  A", std::nullopt, numbers{}},
        {"%-3c", "%-3c", {'A'}, "A  ", std::nullopt, numbers{}},
        {"%s", "%s", {hello}, "hello", std::nullopt, numbers{}},
        {"%8s", "%8s", {hello}, "   hello", std::nullopt, numbers{}},
        {"%-8s", "%-8s", {hello}, "hello   ", std::nullopt, numbers{}},
        {"%s of an empty string", "%s", {string_word("")}, "", std::nullopt, numbers{}},
        {"%-256s", "%-256s", {hello}, "hello" + std::string(251, ' '), std::nullopt, numbers{}},
        {"%-256c", "%-256c", {'A'}, "A" + std::string(255, ' '), std::nullopt, numbers{}},
        {"%05d", "%05d", {0xfffffff6}, "-0010", std::nullopt, std::nullopt},
        {"a shorter field over a longer one", "%-8s%c", {hello, 'Z'}, "hello   Z", std::nullopt, numbers{}},
    };
    rows.insert(rows.end(), fields.begin(), fields.end());
    for (const format_row& row : rows) {
        recorder::reset();
        seen() = {};
        // Set after the record is cleared, since clearing it would drop the address, and before
        // the run, so that there is a copy for each write.
        seen().watched = buffer;
        const char* format = place_format(row.format);
        const uint32_t* words = place_words(row.words);
        ending how;
        {
            fenced::fault_report report(row.name);
            how = stack.run(format, words);
        }
        seen().watched = nullptr;
        expect_outcome(row, format, how);

        // At each console_write call the buffer must hold the pattern with
        // the fields sent so far laid over its start, and nothing else: the
        // over-long field, and a field of negative length, write no byte.
        const size_t format_bytes = row.format.size() + 1;
        // Carries over from call to call within a row, since lp_Print does not clear the buffer
        // between fields. For "%-8s%c" it starts with "hello   " after the first field and "Zello
        // " after the second, with the pattern from the ninth byte on.
        std::string expected(kFieldBytes, patterned_stack::kPattern);
        // The loop uses one index for both lists, so their sizes must agree before it starts.
        ASSERT_EQ(seen().watched_copies.size(), seen().writes.size()) << row.name;
        for (size_t i = 0; i < seen().writes.size(); ++i) {
            const write_call& call = seen().writes[i];
            if (from_field_buffer(call, format, format_bytes)) {
                EXPECT_EQ(call.text, buffer) << row.name << ": a field from another buffer";
                if (call.length > 0) {
                    // Replaces as many bytes as it inserts, so the expected image stays at
                    // kFieldBytes.
                    expected.replace(0, static_cast<size_t>(call.length), call.bytes);
                }
            }
            // Compared at literal runs, the end and the fatal message too. An over-long field that
            // was written and then not sent would thus show at the fatal call.
            EXPECT_EQ(escaped(seen().watched_copies[i]), escaped(expected))
                << row.name << ": field buffer at console_write call " << i;
        }
    }
}

TEST_F(Formatter, ConsolePrintfLaysItsWordsOutInOrder) {
    // Matches the number of arguments passed below. The words are copied during the call because
    // the recorded address is of no use afterwards.
    seen().words_to_copy = 4;
    console_printf("%x-%x-%x-%x", 0x1u, 0x22u, 0x333u, 0x4444u);
    EXPECT_EQ(recorder::line(), "1-22-333-4444");
    ASSERT_EQ(seen().prints.size(), 1u);
    EXPECT_EQ(seen().prints[0].words, (std::vector<uint32_t>{0x1, 0x22, 0x333, 0x4444}));
}

// -5 is the word 0xfffffffb. %d reads it back as -5 and %u as 4294967291, so the sign is decided
// by the conversion and not by the argument's type.
TEST_F(Formatter, ConsolePrintfPassesSignedWordsAsTheirBits) {
    seen().words_to_copy = 2;
    console_printf("%d|%u", int32_t{-5}, int32_t{-5});
    EXPECT_EQ(recorder::line(), "-5|4294967291");
    ASSERT_EQ(seen().prints.size(), 1u);
    EXPECT_EQ(seen().prints[0].words, (std::vector<uint32_t>{0xfffffffb, 0xfffffffb}));
}

TEST_F(Formatter, ConsolePrintfOfTheBootFlowsTwoWordMessage) {
    seen().words_to_copy = 2;
    // The first word is one more than the second, the smallest excess the message can report:
    // 0x017a0000 is 24772608.
    console_printf(text_kernel_too_large, 0x017a0001u, 0x017a0000u);
    EXPECT_EQ(recorder::line(),
              "Kernel too large: 24772609 bytes, more than the 24772608 that fit below the loader!\n\r");
    ASSERT_EQ(seen().prints.size(), 1u);
    // Both sides are const char*, so this compares addresses: lp_Print must receive the caller's
    // format itself and not a copy.
    EXPECT_EQ(seen().prints[0].format, text_kernel_too_large);
    EXPECT_EQ(seen().prints[0].words, (std::vector<uint32_t>{0x017a0001, 0x017a0000}));
}

TEST_F(Formatter, ConsolePrintfWithoutWords) {
    console_printf(text_done);
    EXPECT_EQ(recorder::line(), "done!\n\r");
    ASSERT_EQ(seen().prints.size(), 1u);
    EXPECT_EQ(seen().prints[0].format, text_done);
    EXPECT_NE(seen().prints[0].word_list, nullptr) << "lp_Print must get a word list it can read";
    // sizeof counts the NUL, which gives the same format_bytes that the rows get from size() + 1.
    EXPECT_EQ(describe_writes(text_done, sizeof("done!\n")), (writes{run(0, 6), kEnd}));
}

// A format whose directive no word answers reads a real word, 0, where a
// null word list would fault.
TEST_F(Formatter, ConsolePrintfWithoutWordsButWithADirective) {
    // Reads one word although none is passed, which relies on console_printf supplying a list with
    // at least one word in it.
    seen().words_to_copy = 1;
    console_printf("[%08x]");
    EXPECT_EQ(recorder::line(), "[00000000]");
    ASSERT_EQ(seen().prints.size(), 1u);
    EXPECT_EQ(seen().prints[0].words, (std::vector<uint32_t>{0}));
}

// The halt must pass through console_printf to its caller. The flag is set only if the call comes
// back, and the line must end with the message, after the "ab" that was already sent.
TEST_F(Formatter, ConsolePrintfDoesNotReturnAfterTheFatalMessage) {
    bool returned = false;
    try {
        console_printf("ab%257d", 1u);
        returned = true;
    } catch (const recorder::halted&) {
    }
    EXPECT_FALSE(returned);
    EXPECT_EQ(recorder::line(), "ab" + kFatalMessage);
}

}  // namespace
