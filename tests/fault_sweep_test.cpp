// Damaged streams on the emulated board: one corrupted byte at each of a few
// hundred positions of a small kernel's stream, and the stream cut at a few
// hundred lengths. Every boot must end in the jump or in the data-error halt
// within its budget, and no store of the loader may land outside the decoded
// kernel, the data area, the stack and the decoder's counters.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "startup/memory_map.hpp"
#include "support/boot_images.hpp"

namespace {

using boot_images::bytes;

constexpr uint32_t kKernelBytes = 64 * 1024;
constexpr uint32_t kShards = 8;
constexpr uint32_t kCasesPerShard = 40;  // 320 corruptions and 320 truncations in all
constexpr uint64_t kBudget = 60'000'000;  // a good boot of this kernel takes a few million

struct reference {
    bytes kernel;
    image_step::result built;
    uint32_t stream_offset;
    uint32_t stream_bytes;
};

const reference& good() {
    static const reference r = [] {
        bytes kernel = boot_images::kernel_of(kKernelBytes, 21);
        image_step::result built = boot_images::from_kernel(kernel);
        const uint32_t offset = built.link.stream_offset;
        const uint32_t stream_bytes = static_cast<uint32_t>(built.link.image.size()) - offset;
        return reference{std::move(kernel), std::move(built), offset, stream_bytes};
    }();
    return r;
}

struct tally {
    std::atomic<int> entered{0};
    std::atomic<int> data_error{0};
};

tally& corruptions() {
    static tally t;
    return t;
}

tally& truncations() {
    static tally t;
    return t;
}

// One boot of a damaged image: how it ended, and every store of the loader
// after start-up checked against the loader's own regions.
void boot_damaged(const loader_link::linked& linked, const std::string& row, tally& counts) {
    const uint32_t data_area = *linked.loader.symbol_value("data_area_start");
    const uint32_t stack_top = *linked.loader.symbol_value("stack_top");
    const uint32_t counters_end = stack_top + 4 * memory_map::probability_count(1, 2);
    const uint32_t image_end = *linked.loader.symbol_value("image_end");

    board::settings s;
    s.trace_stores = true;
    s.loader_budget = kBudget;
    s.kernel_budget = 0;
    const board::trace t = boot_images::boot_raw(linked.image, memory_map::kLoadAddress, s);

    const std::string data_error_end = boot_images::on_the_line("failed, data error!\n\nSystem halted!\n");
    const bool jumped = t.end == board::outcome::kernel_entered;
    const bool data_error = t.end == board::outcome::halted && t.console.size() >= data_error_end.size() &&
                            t.console.compare(t.console.size() - data_error_end.size(), std::string::npos,
                                              data_error_end) == 0;
    EXPECT_TRUE(jumped || data_error) << row << ": " << board::describe(t) << "\n" << t.console;
    (jumped ? counts.entered : counts.data_error) += (jumped || data_error) ? 1 : 0;

    EXPECT_FALSE(t.stores.empty()) << row << ": no store traced at all";
    for (const board::store_event& store : t.stores) {
        const bool by_start_up = store.pc < memory_map::kRunAddress;
        const uint32_t a = store.address;
        const uint32_t end = a + store.size;
        const bool in_kernel = a >= memory_map::kKernelAddress && end <= memory_map::kKernelAddress + kKernelBytes;
        const bool in_loader_memory = a >= data_area && end <= counters_end;
        const bool in_copy = by_start_up && a >= memory_map::kRunAddress && end <= data_area;
        if (!(in_kernel || in_loader_memory || in_copy)) {
            ADD_FAILURE() << row << ": store of " << store.size << " bytes at 0x" << std::hex << a << " by pc 0x"
                          << store.pc << " (image ends at 0x" << image_end << ")";
            return;
        }
    }
}

class FaultSweep : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FaultSweep, CorruptedByte) {
    const reference& r = good();
    // Positions spread over the range-coded data, the five start bytes included.
    const uint32_t range_coded = r.stream_bytes - 13;
    const uint32_t first = GetParam() * kCasesPerShard;
    for (uint32_t i = first; i < first + kCasesPerShard; ++i) {
        const uint32_t position = i < 5 ? i : 5 + static_cast<uint32_t>(uint64_t{i - 5} * (range_coded - 6) /
                                                                       (kShards * kCasesPerShard - 6));
        loader_link::linked damaged = r.built.link;
        damaged.image[r.stream_offset + 13 + position] ^= static_cast<uint8_t>(0x5a + i);
        boot_damaged(damaged, "byte " + std::to_string(position) + " of " + std::to_string(range_coded),
                     corruptions());
    }
}

TEST_P(FaultSweep, CutStream) {
    const reference& r = good();
    const bytes stream(r.built.link.image.begin() + r.stream_offset, r.built.link.image.end());
    const uint32_t first = GetParam() * kCasesPerShard;
    for (uint32_t i = first; i < first + kCasesPerShard; ++i) {
        // From the header alone up to one byte short of the whole stream.
        const uint32_t keep =
            13 + static_cast<uint32_t>(uint64_t{i} * (r.stream_bytes - 14) / (kShards * kCasesPerShard - 1));
        const auto cut = boot_images::link_unchecked(bytes(stream.begin(), stream.begin() + keep));
        boot_damaged(cut, std::to_string(keep) + " of " + std::to_string(r.stream_bytes) + " stream bytes",
                     truncations());
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, FaultSweep, ::testing::Range(0u, kShards));

// How the damaged boots ended, for the record (each shard is its own
// process under CTest, so this counts one shard's boots).
class report_outcomes : public ::testing::Environment {
public:
    void TearDown() override {
        std::printf("corrupted byte: %d jumped to the kernel, %d halted on a data error\n",
                    corruptions().entered.load(), corruptions().data_error.load());
        std::printf("cut stream: %d jumped to the kernel, %d halted on a data error\n", truncations().entered.load(),
                    truncations().data_error.load());
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new report_outcomes);

}  // namespace
