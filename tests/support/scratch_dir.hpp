// A private directory under /tmp for a test's files, removed with everything
// in it when the test ends; and whole files written and read back.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace scratch {

class dir {
public:
    dir() {
        char pattern[] = "/tmp/tool-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error(std::string("cannot make a scratch directory: ") + std::strerror(errno));
        }
        path_ = pattern;
    }
    ~dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    dir(const dir&) = delete;
    dir& operator=(const dir&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace scratch
