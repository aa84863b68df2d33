// Memory that faults on any access beyond the bytes a routine was handed.
//
// A fenced page is one accessible page between two pages without any
// access. Bytes placed flush against either guard show a routine that reads
// or writes one byte too far; a pointer to the guard itself shows a routine
// that reads a byte it must not read at all. The fault is a SIGSEGV, which
// fault_report turns into a line naming what the test was doing.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fenced {

class page {
public:
    // `below_4gib`: the page's addresses fit a 32-bit word, as the loader's
    // addresses do, so that a word can carry one. `at_least`: the accessible
    // part holds that many bytes, as many pages as it takes (one by default).
    explicit page(bool below_4gib = false, size_t at_least = 1)
        : guard_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
          size_((std::max<size_t>(at_least, 1) + guard_ - 1) / guard_ * guard_) {
        int flags = MAP_PRIVATE | MAP_ANONYMOUS;
        void* hint = nullptr;
        if (below_4gib) {
#ifdef MAP_32BIT
            flags |= MAP_32BIT;
#else
            hint = reinterpret_cast<void*>(uintptr_t{0x10000000});  // a hint only: checked below
#endif
        }
        void* mapping = mmap(hint, mapping_bytes(), PROT_NONE, flags, -1, 0);
        if (mapping == MAP_FAILED) {
            throw std::runtime_error("mmap of a fenced page failed");
        }
        mapping_ = static_cast<char*>(mapping);
        if (below_4gib && reinterpret_cast<uintptr_t>(mapping_ + mapping_bytes()) > 0xffffffffu) {
            throw std::runtime_error("no fenced page below 4 GiB to be had");
        }
        read_write();
    }
    ~page() { munmap(mapping_, mapping_bytes()); }
    page(const page&) = delete;
    page& operator=(const page&) = delete;

    size_t size() const { return size_; }
    // The accessible part's first byte, and one past its last: the lower
    // guard ends right before first(), the upper guard starts at end().
    char* first() const { return mapping_ + guard_; }
    char* end() const { return first() + size_; }

    void read_write() { mprotect(first(), size_, PROT_READ | PROT_WRITE); }
    void read_only() { mprotect(first(), size_, PROT_READ); }

    // Copies `n` bytes so that the last of them is the page's last byte.
    char* place_at_end(const void* bytes, size_t n) {
        char* at = end() - n;
        if (n != 0) {
            std::memcpy(at, bytes, n);
        }
        return at;
    }
    // Copies `n` bytes to the page's first byte on.
    char* place_at_start(const void* bytes, size_t n) {
        if (n != 0) {
            std::memcpy(first(), bytes, n);
        }
        return first();
    }

private:
    size_t mapping_bytes() const { return size_ + 2 * guard_; }

    size_t guard_;
    size_t size_;
    char* mapping_ = nullptr;
};

// While alive, a SIGSEGV prints "touched a guard page: <what>" before the
// process dies of it, so the failing row is named.
class fault_report {
public:
    explicit fault_report(const std::string& what) {
        const std::string line = "touched a guard page: " + what + "\n";
        length_() = line.copy(text_(), kCapacity - 1);
        struct sigaction action {};
        action.sa_handler = &report;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(SIGSEGV, &action, &previous_);
    }
    ~fault_report() { sigaction(SIGSEGV, &previous_, nullptr); }
    fault_report(const fault_report&) = delete;
    fault_report& operator=(const fault_report&) = delete;

private:
    static constexpr size_t kCapacity = 512;
    static char* text_() {
        static char text[kCapacity];
        return text;
    }
    static size_t& length_() {
        static size_t length;
        return length;
    }
    // SA_RESETHAND restores the default action, so returning re-runs the
    // faulting access and the process ends with the SIGSEGV itself.
    static void report(int) {
        const ssize_t ignored = write(STDERR_FILENO, text_(), length_());
        (void)ignored;
    }

    struct sigaction previous_ {};
};

}  // namespace fenced
