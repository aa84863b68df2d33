/*
 * Collects rows of text and prints them as a Markdown table whose columns also line up in a
 * terminal, with helpers that format numbers for the cells. Widths are worked out only when the
 * table is printed, because any row may widen a column. Headings, alignments and rows share one
 * column count, which the constructor and add enforce and the printing relies on for its indexing.
 */
#include "bench/table.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace bench {

namespace {

// Characters as a terminal shows them: UTF-8 continuation bytes take no room.
size_t shown_width(const std::string& text) {
    // For example, "é" is the bytes c3 a9; a9 & c0 is 80, so only c3 counts and the width is 1.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                             [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string padded(const std::string& text, size_t width, char alignment) {
    // The min keeps the unsigned subtraction from wrapping when the text is wider than the column.
    const std::string room(width - std::min(width, shown_width(text)), ' ');
    return alignment == 'r' ? room + text : text + room;
}

}  // namespace

table::table(std::vector<std::string> headings, std::string alignment)
    : headings_(std::move(headings)), alignment_(std::move(alignment)) {
    // Tests the members because the parameters have already been moved from.
    if (alignment_.size() != headings_.size()) {
        throw std::logic_error("a table needs one alignment per column");
    }
}

void table::add(std::vector<std::string> cells) {
    // Short rows gain empty cells and extra cells are dropped.
    cells.resize(headings_.size());
    rows_.push_back(std::move(cells));
}

std::string table::markdown() const {
    std::vector<size_t> widths;
    for (const std::string& h : headings_) {
        widths.push_back(std::max<size_t>(3, shown_width(h)));
    }
    for (const auto& row : rows_) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], shown_width(row[i]));
        }
    }
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out = "|";
        for (size_t i = 0; i < cells.size(); ++i) {
            out += " " + padded(cells[i], widths[i], alignment_[i]) + " |";
        }
        return out + "\n";
    };
    std::string out = line(headings_);
    out += "|";
    for (size_t i = 0; i < widths.size(); ++i) {
        // Both forms fill the width plus the two spaces around a cell: a width of 3 gives "----:"
        // or "-----".
        out += alignment_[i] == 'r' ? std::string(widths[i] + 1, '-') + ":|" : std::string(widths[i] + 2, '-') + "|";
    }
    out += "\n";
    for (const auto& row : rows_) {
        out += line(row);
    }
    return out;
}

std::string grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    // Works from the right, so earlier commas do not shift later positions: 1234567 becomes
    // 1234,567 and then 1,234,567. The index is signed so that it can drop below zero and end the
    // loop.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<size_t>(i), ",");
    }
    return digits;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Takes a fraction, so 0.1234 with one decimal gives "12.3 %".
std::string percent(double fraction, int decimals) { return fixed(100.0 * fraction, decimals) + " %"; }

}  // namespace bench
