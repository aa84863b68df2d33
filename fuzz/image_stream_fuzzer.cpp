// Any file given to the image step as a ready LZMA-alone stream (what
// `loader-image --stream` does), linked with the real cross linker and the
// MIPS side's loader.o.
//
// The step must either refuse the input with a message that names it, or
// give an executable that is whole. Which of the two is decided by the
// input alone, so the target predicts it: refused are a stream shorter than
// its 13-byte header, a properties byte of 225 or more, a size field that is
// 0, all ones or larger than the room below the run address, an image that
// would not lie below the run address, counters that end beyond the board's
// RAM, and a stream that the loader's decoder (lzma_decode, as the loader
// calls it) does not decode to exactly the header's size; everything else is
// accepted. A refusal for the decoding says which of its two ends it met.
// An accepted executable is whole when its length is e_shoff + e_shnum *
// e_shentsize (the section header table comes last), its one segment is the
// linked image, of p_filesz == p_memsz bytes, and the image ends with the
// input's bytes.
//
// The links use the build's linker, loader object and script, unless the
// environment names others: LOADER_LINKER, LOADER_OBJECT,
// LOADER_LINKER_SCRIPT.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "image/image_step.hpp"
#include "image/loader_link.hpp"
#include "startup/layout.hpp"
#include "startup/memory_map.hpp"
#include "unpack/lzma_decoder.hpp"
#include "unpack/stream_header.hpp"

namespace {

const std::string kInputName = "fuzz-input.lzma";

void require(bool holds, const std::string& what) {
    if (!holds) {
        std::fprintf(stderr, "image step: %s\n", what.c_str());
        __builtin_trap();
    }
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}
uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return uint32_t{b.at(at)} << 8 | b.at(at + 1); }

uint64_t le64(const uint8_t* b) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = v << 8 | b[i];
    }
    return v;
}

struct setting {
    loader_link::tools tools;
    uint32_t loader_bytes = 0;  // the loader linked without a stream
};

setting& the_setting() {
    static setting s;
    return s;
}

std::string from_environment(const char* name, const std::string& otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}

struct prediction {
    const char* reason;                  // why the step must refuse the input; null when it must take it
    std::vector<std::string> said = {};  // parts that the refusal must then hold
};

// The loader's decoder over the range-coded data into the header's size, as
// at boot.
prediction decoded(const uint8_t* data, size_t size, const stream_header::parameters& split, uint32_t kernel_size) {
    std::vector<uint32_t> counters(memory_map::probability_count(split.lc, split.lp));
    std::vector<uint8_t> kernel(kernel_size);
    const struct decoder_properties properties{split.lc, split.lp, split.pb, counters.data()};
    decode_extent reached{};
    const decode_result result =
        lzma_decode(properties, data + stream_header::kBytes, static_cast<uint32_t>(size - stream_header::kBytes),
                    kernel.data(), kernel_size, &reached);
    const std::string of_the_size = " of the " + std::to_string(kernel_size) + " bytes";
    if (result == decode_result::data_error) {
        return {"a stream that ends in a data error",
                {"data error after ", " of its " + std::to_string(size) + " bytes were read, with ",
                 of_the_size + " that its header gives decoded"}};
    }
    if (reached.output_bytes != kernel_size) {
        return {"a stream that ends at an end marker before its size",
                {"end marker after " + std::to_string(reached.output_bytes) + of_the_size}};
    }
    return {nullptr};
}

// Why the image step must refuse the input, or nothing when it must take it.
prediction must_refuse(const uint8_t* data, size_t size) {
    if (size < stream_header::kBytes) {
        return {"a stream shorter than its header"};
    }
    const uint32_t properties = data[stream_header::kPropertiesOffset];
    const uint64_t header_size = le64(data + stream_header::kSizeOffset);
    if (!stream_header::properties_accepted(properties)) {
        return {"a properties byte of 225 or more"};
    }
    if (header_size == stream_header::kSizeUnknown || header_size > memory_map::kMaxKernelBytes) {
        return {"a size the loader cannot decode below the run address"};
    }
    if (header_size == 0) {
        return {"a size of 0: nothing to boot"};
    }
    const uint64_t image_bytes = uint64_t{the_setting().loader_bytes} + size;
    const uint64_t alignment = memory_map::kDataAreaAlignment;
    if (((image_bytes + alignment - 1) & ~(alignment - 1)) > memory_map::kMaxImageBytes) {
        return {"an image that does not lie below the run address"};
    }
    const auto split = stream_header::split_properties(properties);
    const auto place = memory_map::place(static_cast<uint32_t>(image_bytes), split.lc, split.lp);
    if (uint64_t{place.probability_area_end} > uint64_t{0x80000000u} + image_step::kDefaultRamBytes) {
        return {"counters beyond the board's RAM"};
    }
    return decoded(data, size, split, static_cast<uint32_t>(header_size));
}

void check_executable(const image_step::result& built, const uint8_t* data, size_t size) {
    const std::vector<uint8_t>& file = built.executable;
    require(file.size() >= 0x1000, "the executable is shorter than its headers and fill");
    const uint32_t phoff = be32(file, 28);
    const uint32_t shoff = be32(file, 32);
    const uint32_t shentsize = be16(file, 46);
    const uint32_t shnum = be16(file, 48);
    require(shoff != 0 && uint64_t{shoff} + uint64_t{shnum} * shentsize == file.size(),
            "the executable's length is not e_shoff + e_shnum * e_shentsize");
    require(be16(file, 44) == 1, "the executable has not exactly one program header");
    const uint32_t offset = be32(file, phoff + 4);
    const uint32_t filesz = be32(file, phoff + 16);
    const uint32_t memsz = be32(file, phoff + 20);
    const std::vector<uint8_t>& image = built.link.image;
    require(filesz == image.size() && memsz == filesz && built.facts.place.image_bytes == filesz,
            "the segment's size is not the image's");
    require(uint64_t{offset} + filesz <= file.size() &&
                std::equal(image.begin(), image.end(), file.begin() + offset),
            "the segment does not hold the linked image");
    require(image.size() >= size && std::equal(data, data + size, image.end() - static_cast<ptrdiff_t>(size)),
            "the image does not end with the input's bytes");
    require(built.facts.stream_bytes == size, "the summary's stream size is not the input's");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setting& s = the_setting();
    const loader_link::tools build = loader_link::default_tools();
    s.tools = {from_environment("LOADER_LINKER", build.linker), from_environment("LOADER_OBJECT", build.loader_object),
               from_environment("LOADER_LINKER_SCRIPT", build.linker_script)};
    try {
        s.loader_bytes = static_cast<uint32_t>(loader_link::link({}, s.tools).image.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "image step: cannot link the loader alone (%s)\n", e.what());
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    image_step::request request;
    request.kind = image_step::request::input_kind::stream;
    request.input_name = kInputName;
    request.input.assign(data, data + size);
    request.tools = the_setting().tools;

    const prediction expected = must_refuse(data, size);
    try {
        const image_step::result built = image_step::build(request);
        require(expected.reason == nullptr,
                std::string("accepted ") + (expected.reason != nullptr ? expected.reason : ""));
        check_executable(built, data, size);
    } catch (const image_step::refusal& e) {
        const std::string message = e.what();
        require(message.rfind(kInputName + ": ", 0) == 0 && message.size() > kInputName.size() + 2,
                "a refusal whose message does not name the input: " + message);
        require(expected.reason != nullptr, "refused an input the loader can boot: " + message);
        for (const std::string& part : expected.said) {
            require(message.find(part) != std::string::npos,
                    std::string("refused ") + expected.reason + " without saying \"" + part + "\": " + message);
        }
    } catch (const std::exception& e) {
        require(false, std::string("neither refused nor built: ") + e.what());
    }
    return 0;
}
