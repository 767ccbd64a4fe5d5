#include "app/collationkey.h"

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <memory>
#include <stdexcept>

#include "base/ansistring.h"

namespace {

struct CollatorClose {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};

// The collation key of UTF-8 text; a byte that is no UTF-8 counts as U+FFFD.
std::string KeyOf(const UCollator* collator, std::string_view utf8) {
    // UTF-16 takes at most one unit per UTF-8 byte.
    std::u16string wide(utf8.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &length,
                         utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) length = 0;
    const auto* text = reinterpret_cast<const UChar*>(wide.data());
    std::string key(static_cast<size_t>(length) * 4 + 16, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(key.data());
    int32_t size = ucol_getSortKey(collator, text, length, bytes, static_cast<int32_t>(key.size()));
    if (size > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(size));
        bytes = reinterpret_cast<uint8_t*>(key.data());
        size = ucol_getSortKey(collator, text, length, bytes, size);
    }
    // The key ends in a zero byte, the only one in it: without it keys still compare alike.
    key.resize(size > 0 ? static_cast<size_t>(size) - 1 : 0);
    return key;
}

}  // namespace

TdxSortKeyFunction CollationSortKey(const std::string& locale, TCodePage codePage) {
    UErrorCode status = U_ZERO_ERROR;
    std::shared_ptr<const UCollator> collator(ucol_open(locale.c_str(), &status), CollatorClose());
    if (U_FAILURE(status) || !collator) throw std::runtime_error("no collation for the locale " + locale);
    if (codePage == cpUtf8) return [collator](std::string_view text) { return KeyOf(collator.get(), text); };
    return [collator](std::string_view text) { return KeyOf(collator.get(), Cp1252ToUtf8(text)); };
}
