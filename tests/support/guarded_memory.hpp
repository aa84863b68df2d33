// Memory fixtures that make a stray access visible: input placed so that its
// last byte is the last readable byte before an inaccessible page, and
// buffers with guard words on both sides.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace guarded {

// A read of even one byte past the input's end faults.
class input_at_page_end {
public:
    explicit input_at_page_end(const std::vector<uint8_t>& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        data_pages_ = (bytes.size() + page - 1) / page + 1;
        mapping_bytes_ = (data_pages_ + 1) * page;
        void* map = mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        base_ = static_cast<uint8_t*>(map);
        if (mprotect(base_ + data_pages_ * page, page, PROT_NONE) != 0) {
            throw std::runtime_error("mprotect failed");
        }
        start_ = base_ + data_pages_ * page - bytes.size();
        if (!bytes.empty()) {
            std::memcpy(start_, bytes.data(), bytes.size());
        }
        size_ = bytes.size();
    }
    ~input_at_page_end() { munmap(base_, mapping_bytes_); }
    input_at_page_end(const input_at_page_end&) = delete;
    input_at_page_end& operator=(const input_at_page_end&) = delete;

    const uint8_t* data() const { return start_; }
    uint32_t size() const { return static_cast<uint32_t>(size_); }

private:
    uint8_t* base_ = nullptr;
    uint8_t* start_ = nullptr;
    size_t size_ = 0;
    size_t data_pages_ = 0;
    size_t mapping_bytes_ = 0;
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
