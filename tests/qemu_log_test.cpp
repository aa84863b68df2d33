// Reading a0-a3 from QEMU's -d cpu log of the entries of 0x80060000: whole
// register dumps, and a dump that repeats the one before it byte for byte
// (QEMU logs an entry twice when its block is interrupted before it ran) is
// not an entry of its own. The two dumps below are from a real boot: QEMU's
// boot code entering the loader, then the loader's jump into the kernel.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "malta/qemu_malta.hpp"

namespace {

using entry = std::array<uint32_t, 4>;

const std::string kLoaderEntry =
    "pc=0x80060000 HI=0x00000000 LO=0x00000000 ds 10000090 80060000 0\n"
    "GPR00: r0 00000000 at 00000000 v0 00000000 v1 00000000\n"
    "GPR04: a0 00000002 a1 80002000 a2 80002008 a3 10000000\n"
    "GPR08: t0 00000000 t1 00000000 t2 00000000 t3 00000000\n"
    "GPR12: t4 00000000 t5 00000000 t6 00000000 t7 00000000\n"
    "GPR16: s0 00000000 s1 00000000 s2 00000000 s3 00000000\n"
    "GPR20: s4 00000000 s5 00000000 s6 00000000 s7 00000000\n"
    "GPR24: t8 00000000 t9 80060000 k0 5e000000 k1 bbe00088\n"
    "GPR28: gp 00000000 sp 80001fc0 s8 00000000 ra bfc00644\n"
    "CP0 Status  0x00400000 Cause   0x00000000 EPC    0x00000000\n"
    "    Config0 0x80008482 Config1 0x9e190c8f LLAddr 0x0000000000000000\n"
    "    Config2 0x80000000 Config3 0x00000c20\n"
    "    Config4 0x00000000 Config5 0x00000000\n";

const std::string kKernelEntry =
    "pc=0x80060000 HI=0x00000008 LO=0x00000000 ds 0090 80060000 1\n"
    "GPR00: r0 00000000 at 00000000 v0 80060000 v1 00000025\n"
    "GPR04: a0 00000002 a1 80002000 a2 80002008 a3 10000000\n"
    "GPR08: t0 00000030 t1 00000036 t2 00000057 t3 00000008\n"
    "GPR12: t4 00000030 t5 00000000 t6 81d71200 t7 81d71370\n"
    "GPR16: s0 81d70000 s1 00000002 s2 80002000 s3 80002008\n"
    "GPR20: s4 10000000 s5 81d70000 s6 00000000 s7 00000000\n"
    "GPR24: t8 00000000 t9 80060000 k0 5e000000 k1 bbe00088\n"
    "GPR28: gp 00000000 sp 81d71318 s8 00000000 ra 81800bc8\n"
    "CP0 Status  0x10400000 Cause   0x00000400 EPC    0x00000000\n"
    "    Config0 0x80008483 Config1 0x9e190c8f LLAddr 0x0000000000000000\n"
    "    Config2 0x80000000 Config3 0x00000c20\n"
    "    Config4 0x00000000 Config5 0x00000000\n";

const entry kBootArguments = {0x00000002, 0x80002000, 0x80002008, 0x10000000};

// `dump` with its one occurrence of `from` replaced by `to`.
std::string with(const std::string& dump, const std::string& from, const std::string& to) {
    const size_t at = dump.find(from);
    if (at == std::string::npos || dump.find(from, at + 1) != std::string::npos) {
        throw std::logic_error("\"" + from + "\" is not in the dump exactly once");
    }
    return dump.substr(0, at) + to + dump.substr(at + from.size());
}

struct log_case {
    const char* name;
    std::string log;
    std::vector<entry> entries;
};

TEST(QemuEntryLog, WholeDumpsWithAnExactRepeatDropped) {
    // The kernel entered with a0 changed by the loader.
    const std::string changed_a0 = with(kKernelEntry, "a0 00000002", "a0 00000003");
    // The loader's entry again, the same arguments but another Cause.
    const std::string other_cause = with(kLoaderEntry, "Cause   0x00000000", "Cause   0x00000400");
    const std::vector<log_case> cases = {
        {"loader's entry and the kernel's", kLoaderEntry + kKernelEntry, {kBootArguments, kBootArguments}},
        {"the loader's entry logged twice", kLoaderEntry + kLoaderEntry + kKernelEntry,
         {kBootArguments, kBootArguments}},
        {"the kernel's entry logged twice", kLoaderEntry + kKernelEntry + kKernelEntry,
         {kBootArguments, kBootArguments}},
        {"a0 changed at the kernel's entry", kLoaderEntry + changed_a0,
         {kBootArguments, {0x00000003, 0x80002000, 0x80002008, 0x10000000}}},
        {"a0 changed, the loader's entry logged twice", kLoaderEntry + kLoaderEntry + changed_a0,
         {kBootArguments, {0x00000003, 0x80002000, 0x80002008, 0x10000000}}},
        {"a dump that differs only outside a0-a3", kLoaderEntry + other_cause, {kBootArguments, kBootArguments}},
        {"a repeat that is not of the dump just before", kLoaderEntry + kKernelEntry + kLoaderEntry,
         {kBootArguments, kBootArguments, kBootArguments}},
        {"no entry", "", {}},
    };
    for (const log_case& c : cases) {
        EXPECT_EQ(malta::entries_in_log(c.log), c.entries) << c.name;
    }
}

TEST(QemuEntryLog, RefusesWhatIsNoRegisterDump) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"text before the first dump", "qemu: warning\n" + kLoaderEntry},
        {"a dump without a0-a3", kLoaderEntry + with(kKernelEntry, "GPR04: a0", "GPR04: x0")},
        {"a dump cut short before a0-a3", kLoaderEntry + kKernelEntry.substr(0, kKernelEntry.find("GPR04"))},
    };
    for (const auto& [name, log] : cases) {
        EXPECT_THROW(malta::entries_in_log(log), std::runtime_error) << name;
    }
}

}  // namespace
