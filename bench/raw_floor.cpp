#include "bench/raw_floor.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace bench {

void RawLoad(const std::string& path, RawTable& table) {
    std::string text = ReadFile(path);
    std::string_view all(text);
    size_t pos = 0;
    std::string_view header = NextLine(all, pos);
    bool withCustomerNo = header.find("\tCustomerNo") != std::string_view::npos;
    table.Rows.clear();
    table.CustomerNos.clear();
    table.Rows.reserve(static_cast<size_t>(std::count(all.begin() + pos, all.end(), '\n')));
    while (pos < all.size()) {
        std::string_view line = NextLine(all, pos);
        RawRecord& rec = table.Rows.emplace_back();
        size_t at = 0;
        for (int f = 0; f <= kRegFieldCount && at <= line.size(); ++f) {
            size_t tab = line.find('\t', at);
            if (tab == std::string_view::npos) tab = line.size();
            std::string_view piece = line.substr(at, tab - at);
            if (f < kRegFieldCount) {
                rec[f].assign(piece);
            } else if (withCustomerNo) {
                int32_t value = 0;
                std::from_chars(piece.data(), piece.data() + piece.size(), value);
                table.CustomerNos.push_back(value);
            }
            at = tab + 1;
        }
    }
}

void RawSave(const RawTable& table, const std::string& path) {
    std::string text;
    text.reserve(table.Rows.size() * 110 + 100);
    for (int f = 0; f < kRegFieldCount; ++f) {
        if (f) text += '\t';
        text += kRegFieldNames[f];
    }
    text += "\r\n";
    for (const RawRecord& rec : table.Rows) {
        for (int f = 0; f < kRegFieldCount; ++f) {
            if (f) text += '\t';
            text += rec[f];
        }
        text += "\r\n";
    }
    WriteFile(path, text);
}

}  // namespace bench
