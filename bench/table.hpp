// Markdown tables and the number formats of the benchmark's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class table {
public:
    // `alignment` has one letter per column: 'l' or 'r'.
    table(std::vector<std::string> headings, std::string alignment);
    void add(std::vector<std::string> cells);
    // The table with its columns padded, ending in a line feed.
    std::string markdown() const;

private:
    std::vector<std::string> headings_;
    std::string alignment_;
    std::vector<std::vector<std::string>> rows_;
};

std::string grouped(uint64_t value);                // 15,922,389
std::string fixed(double value, int decimals);      // 12.34
std::string percent(double fraction, int decimals); // 1.23 %

}  // namespace bench
