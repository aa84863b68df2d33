/*
 * Joins the loader to a stream by running the external linker, and checks that the outcome has the
 * shape its callers count on. link writes the stream as an object file into a scratch directory,
 * spawns the linker with its messages sent to a log, and reads the ELF file back into memory
 * before the directory goes. A step that fails throws link_error, and the directory is removed on
 * that path too. An empty stream is valid and yields the bare loader, which is how build learns
 * the loader's size.
 */
#include "image/loader_link.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "image/big_endian.hpp"
#include "startup/memory_map.hpp"

extern char** environ;

namespace loader_link {

namespace {

namespace fs = std::filesystem;
using big_endian::put16;
using big_endian::put32;

// A private directory for the link's files, removed with everything in it.
class scratch_directory {
public:
    scratch_directory() {
        const char* base = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp writes the chosen name over the Xs,
        // which is why the pattern must be a modifiable string.
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/loader-link.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw link_error("cannot make a scratch directory " + pattern + ": " + std::strerror(errno));
        }
        path_ = pattern;
    }
    ~scratch_directory() {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing; a throw from here,
        // perhaps while a link_error is already unwinding, would end the program.
        fs::remove_all(path_, ignored);
    }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One test covers all: a failed open or write leaves the stream in a failed state, and
    // flushing here brings out errors that the destructor would swallow.
    if (!out.flush()) {
        throw link_error("cannot write " + path.string());
    }
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw link_error("cannot read " + path.string());
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs a program (a bare name is looked up in PATH) with its output collected
// in `log`; no shell is involved, so no file name can change what runs.
// Returns the exit status.
int run(const std::vector<std::string>& arguments, const fs::path& log) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Added after the open, so that standard error shares the log's descriptor and offset and the
    // two outputs do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw link_error("cannot run " + arguments[0] + ": " + std::strerror(spawned));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw link_error("lost the linker process: " + std::string(std::strerror(errno)));
        }
    }
    // A child killed by a signal has no exit status; 128 is non-zero, so link takes it as a
    // failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void require_file(const std::string& path, const char* what) {
    // Only a name with a slash is tested as a path. A bare one such as mips-linux-gnu-ld passes
    // unchecked, since run looks it up in PATH.
    if (path.find('/') != std::string::npos && !fs::exists(path)) {
        throw link_error(std::string(what) + " " + path + " does not exist");
    }
}

}  // namespace

tools default_tools() { return {LOADER_IMAGE_LINKER, LOADER_IMAGE_OBJECT, LOADER_IMAGE_SCRIPT}; }

std::vector<uint8_t> stream_object(const std::vector<uint8_t>& stream) {
    // ELF header, the stream's bytes, the section names, the section headers.
    const char names[] = "\0.stream\0.shstrtab";
    const uint32_t data_offset = elf32::kHeaderBytes;
    const uint32_t names_offset = data_offset + static_cast<uint32_t>(stream.size());
    // names is 19 bytes with its closing zero. For a stream of 100 bytes the data lie at 52, the
    // names run from 152 to 171 and the headers start at 172.
    const uint32_t headers_offset = memory_map::align_up(names_offset + sizeof names, 4);

    std::vector<uint8_t> out = {0x7f, 'E', 'L', 'F', 1, 2, 1, 0};
    out.resize(16, 0);
    put16(out, elf32::kTypeRelocatable);
    put16(out, elf32::kMachineMips);
    put32(out, 1);
    put32(out, 0);  // no entry
    put32(out, 0);  // no program headers
    put32(out, headers_offset);
    put32(out, 0);  // no architecture flags: the object holds no code
    put16(out, elf32::kHeaderBytes);
    put16(out, 0);
    put16(out, 0);
    put16(out, elf32::kSectionHeaderBytes);
    put16(out, 3);
    put16(out, 2);

    out.insert(out.end(), stream.begin(), stream.end());
    out.insert(out.end(), names, names + sizeof names);
    out.resize(headers_offset, 0);

    // The fields are name, type, flags, address, offset, size, link, info, alignment and entry
    // size. The names 1 and 9 are offsets into names; alignment 1 asks the linker for no padding
    // in front of the stream.
    const uint32_t sections[3][10] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, elf32::kSectionProgbits, elf32::kFlagAlloc, 0, data_offset, static_cast<uint32_t>(stream.size()), 0, 0,
         1, 0},
        {9, elf32::kSectionStrtab, 0, 0, names_offset, sizeof names, 0, 0, 1, 0},
    };
    for (const auto& section : sections) {
        for (uint32_t field : section) {
            put32(out, field);
        }
    }
    return out;
}

linked link(const std::vector<uint8_t>& stream, const tools& with) {
    require_file(with.linker, "the linker");
    require_file(with.loader_object, "the loader object");
    require_file(with.linker_script, "the linker script");

    scratch_directory scratch;
    const fs::path stream_file = scratch.path() / "stream.o";
    const fs::path output = scratch.path() / "loader.elf";
    const fs::path log = scratch.path() / "link.log";
    write_file(stream_file, stream_object(stream));

    // --gc-sections drops sections that nothing refers to unless the script keeps them; a stream
    // lost that way would be caught by the comparison at the end.
    const int status = run({with.linker, "-T", with.linker_script, "--gc-sections", "-o", output.string(),
                            with.loader_object, stream_file.string()},
                           log);
    if (status != 0) {
        const std::vector<uint8_t> said = read_file(log);
        throw link_error("linking the loader failed:\n" + std::string(said.begin(), said.end()));
    }

    elf32::file loader(read_file(output));
    const auto image_section = loader.find_section(".image");
    const auto stream_start = loader.symbol_value("stream_start");
    const auto image_end = loader.symbol_value("image_end");
    if (!image_section || !stream_start || !image_end || image_section->address != memory_map::kRunAddress) {
        throw link_error("the linked loader has no image at the run address");
    }
    // The braces evaluate left to right, so contents reads the loader before it is moved from;
    // reordering the members of linked would break this.
    linked result{loader.contents(*image_section), std::move(loader), *stream_start - memory_map::kRunAddress};
    // The image must reach exactly to image_end and the stream must fill its tail. The lengths are
    // compared first, so that std::equal stays within the image.
    if (*image_end - memory_map::kRunAddress != result.image.size() ||
        result.stream_offset + stream.size() != result.image.size() ||
        !std::equal(stream.begin(), stream.end(), result.image.begin() + result.stream_offset)) {
        throw link_error("the linked image does not end with the stream");
    }
    return result;
}

}  // namespace loader_link
