// The serial console against the recording port: the bytes that reach the
// line, and the exact register accesses that put them there.
#include "console/uart.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/fenced_page.hpp"
#include "support/recording_hardware.hpp"

namespace recorder {

// Readable traces in failure messages.
void PrintTo(const port_access& access, std::ostream* out) {
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%08x",
                  access.what == port_access::kind::read_line_status ? "read LSR" : "write THR", access.value);
    *out << text;
}

}  // namespace recorder

namespace {

using recorder::port_access;
using namespace std::string_literals;

// What the recorder's line status register reads when no reply is scripted:
// transmit holding register empty, transmitter empty.
constexpr uint32_t kReady = 0x60;

port_access lsr(uint32_t value) { return {port_access::kind::read_line_status, value}; }
port_access thr(uint32_t word) { return {port_access::kind::write_transmit, word}; }

// The word that carries a byte to the transmit holding register: the byte
// widened with its sign, so 0x80 to 0xFF have the upper 24 bits set.
uint32_t word_for(unsigned char byte) { return byte < 0x80 ? byte : 0xffffff00u | byte; }

// The accesses of a port that is always ready: read, write, read for every
// byte of the line.
std::vector<port_access> ready_trace(const std::string& line) {
    std::vector<port_access> trace;
    for (const char byte : line) {
        trace.push_back(lsr(kReady));
        trace.push_back(thr(word_for(static_cast<unsigned char>(byte))));
        trace.push_back(lsr(kReady));
    }
    return trace;
}

struct run_row {
    const char* name;
    std::string run;   // the bytes handed over, all of them as the length
    std::string line;  // the bytes that must reach the line
};

std::vector<run_row> run_rows() {
    return {
        {"NUL alone", "\0"s, ""},
        {"one letter", "A", "A"},
        {"line feed alone", "\n", "\n\r"},
        {"two NULs", "\0\0"s, "\0\0"s},
        {"NUL between letters", "A\0B"s, "A\0B"s},
        {"line feed between letters", "A\nB", "A\n\rB"},
        {"carriage return then line feed", "\r\n", "\r\n\r"},
        {"carriage return alone", "\r", "\r"},
        {"two line feeds", "\n\n", "\n\r\n\r"},
        {"bytes 0x8A 0xFF", "\x8a\xff", "\x8a\xff"},
        {"byte 0x80 alone", "\x80", "\x80"},
        {"message ending in a line feed", "done!\n", "done!\n\r"},
    };
}

class Console : public ::testing::Test {
protected:
    void SetUp() override { recorder::reset(); }

    // The run as the last bytes of a read-only page: reading past its end or
    // writing into it faults.
    const char* place(const std::string& run) {
        page_.read_write();
        const char* at = page_.place_at_end(run.data(), run.size());
        page_.read_only();
        return at;
    }

    fenced::page page_;
};

TEST_F(Console, RunsReachTheLineWithReadWriteReadPerByte) {
    for (const run_row& row : run_rows()) {
        recorder::reset();
        const char* at = place(row.run);
        {
            fenced::fault_report report(row.name);
            console_write(0, at, static_cast<int32_t>(row.run.size()));
        }
        EXPECT_EQ(recorder::line(), row.line) << row.name;
        EXPECT_EQ(recorder::port().accesses, ready_trace(row.line)) << row.name;
    }
}

TEST_F(Console, ContextWordChangesNothing) {
    const uint32_t contexts[] = {1, 0x80000000u, 0xffffffffu, 0xdeadbeefu};
    for (const run_row& row : run_rows()) {
        const char* at = place(row.run);
        for (const uint32_t context : contexts) {
            recorder::reset();
            fenced::fault_report report(row.name);
            console_write(context, at, static_cast<int32_t>(row.run.size()));
            EXPECT_EQ(recorder::port().accesses, ready_trace(row.line)) << row.name << ", context " << context;
        }
    }
}

TEST_F(Console, NonPositiveLengthTouchesNeitherPortNorRun) {
    // The run's address is the guard itself: reading any byte of it faults.
    const int32_t lengths[] = {0, -1, -2, -256, std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::min() + 1};
    for (const int32_t length : lengths) {
        recorder::reset();
        fenced::fault_report report("console_write of length " + std::to_string(length));
        console_write(0, page_.end(), length);
        EXPECT_TRUE(recorder::port().accesses.empty()) << "length " << length;
    }
}

TEST_F(Console, EveryByteValueGoesOutUnchangedInOneRun) {
    std::string run;
    std::string line;
    for (int value = 0; value < 256; ++value) {
        run.push_back(static_cast<char>(value));
        line.push_back(static_cast<char>(value));
        if (value == 0x0a) {
            line.push_back('\r');
        }
    }
    const char* at = place(run);
    console_write(0, at, static_cast<int32_t>(run.size()));
    EXPECT_EQ(recorder::line(), line);
    EXPECT_EQ(recorder::port().accesses, ready_trace(line));
}

TEST_F(Console, PutByteStoresTheCharacterWidenedWithItsSign) {
    for (int value = 0; value < 256; ++value) {
        recorder::reset();
        uart_put_byte(static_cast<int8_t>(static_cast<unsigned char>(value)));
        const std::vector<port_access> expected = {lsr(kReady), thr(word_for(static_cast<unsigned char>(value))),
                                                   lsr(kReady)};
        EXPECT_EQ(recorder::port().accesses, expected) << "byte " << value;
    }
}

struct wait_row {
    const char* name;
    std::string run;
    std::vector<uint32_t> replies;  // the line status register's first replies
    std::vector<port_access> trace;
};

TEST_F(Console, WaitsReadTheLineStatusUntilTransmitHoldingRegisterEmpty) {
    const std::vector<wait_row> rows = {
        {"busy before the write", "A", {0x00, 0x00, 0x20}, {lsr(0x00), lsr(0x00), lsr(0x20), thr('A'), lsr(kReady)}},
        {"busy after the write", "A", {0x20, 0x00, 0x01, 0x20}, {lsr(0x20), thr('A'), lsr(0x00), lsr(0x01), lsr(0x20)}},
        // 0xDF is every bit but THRE; 0x40 is transmitter empty without THRE.
        {"only bit 0x20 means empty",
         "A",
         {0xdf, 0x40, 0x20, 0xdf, 0x40, 0xff},
         {lsr(0xdf), lsr(0x40), lsr(0x20), thr('A'), lsr(0xdf), lsr(0x40), lsr(0xff)}},
        // The second byte's wait reads the register again although the first
        // byte's last read saw it empty.
        {"wait before every write",
         "AB",
         {0x20, 0x20, 0x00, 0x20, 0x20},
         {lsr(0x20), thr('A'), lsr(0x20), lsr(0x00), lsr(0x20), thr('B'), lsr(0x20)}},
        {"carriage return waits like any byte",
         "\n",
         {0x20, 0x20, 0x00, 0x20, 0x20},
         {lsr(0x20), thr('\n'), lsr(0x20), lsr(0x00), lsr(0x20), thr('\r'), lsr(0x20)}},
    };
    for (const wait_row& row : rows) {
        recorder::reset();
        recorder::port().line_status_replies.assign(row.replies.begin(), row.replies.end());
        const char* at = place(row.run);
        console_write(0, at, static_cast<int32_t>(row.run.size()));
        EXPECT_EQ(recorder::port().accesses, row.trace) << row.name;
    }
}

TEST_F(Console, WaitHasNoCountOfAttempts) {
    constexpr int kBusyReads = 100000;
    std::vector<port_access> expected;
    for (int i = 0; i < kBusyReads; ++i) {
        recorder::port().line_status_replies.push_back(0x00);
        expected.push_back(lsr(0x00));
    }
    recorder::port().line_status_replies.push_back(0x20);
    expected.push_back(lsr(0x20));
    expected.push_back(thr('A'));
    for (int i = 0; i < kBusyReads; ++i) {
        recorder::port().line_status_replies.push_back(0x00);
        expected.push_back(lsr(0x00));
    }
    expected.push_back(lsr(kReady));
    uart_put_byte('A');
    EXPECT_EQ(recorder::port().accesses, expected);
}

}  // namespace
