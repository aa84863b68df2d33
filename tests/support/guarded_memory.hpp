// Memory fixtures that make a stray access visible: input placed so that its
// last byte is the last readable byte before an inaccessible page, and
// buffers with guard words on both sides.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/fenced_page.hpp"

namespace guarded {

// A read of even one byte past the input's end faults.
class input_at_page_end {
public:
    explicit input_at_page_end(const std::vector<uint8_t>& bytes)
        : fence_(false, bytes.size()),
          start_(reinterpret_cast<const uint8_t*>(fence_.place_at_end(bytes.data(), bytes.size()))),
          size_(bytes.size()) {}

    const uint8_t* data() const { return start_; }
    uint32_t size() const { return static_cast<uint32_t>(size_); }

private:
    fenced::page fence_;
    const uint8_t* start_;
    size_t size_;
};

// `count` elements holding `fill`, with `guard_count` elements holding
// `guard` before and after them.
template <typename T>
class buffer {
public:
    buffer(size_t count, T fill, T guard, size_t guard_count = 64)
        : storage_(count + 2 * guard_count, guard), count_(count), guard_count_(guard_count), guard_(guard) {
        std::fill(data(), data() + count, fill);
    }
    T* data() { return storage_.data() + guard_count_; }
    const T* data() const { return storage_.data() + guard_count_; }
    size_t size() const { return count_; }
    std::vector<T> contents() const { return std::vector<T>(data(), data() + count_); }
    bool guards_intact() const {
        for (size_t i = 0; i < guard_count_; ++i) {
            if (storage_[i] != guard_ || storage_[guard_count_ + count_ + i] != guard_) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<T> storage_;
    size_t count_;
    size_t guard_count_;
    T guard_;
};

}  // namespace guarded
