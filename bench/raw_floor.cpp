#include "bench/raw_floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <stdexcept>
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

namespace {

std::string RawText(const RawTable& table) {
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
    return text;
}

}  // namespace

void RawSave(const RawTable& table, const std::string& path) { WriteFile(path, RawText(table)); }

void RawSaveCrashSafe(const RawTable& table, const std::string& path) {
    const std::string text = RawText(table);
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot create " + temp);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + temp);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("cannot flush " + temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + temp);
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace bench
