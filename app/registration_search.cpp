#include "app/registration_search.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::string GroupedDigits(int64_t n) {
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out = n < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

namespace {

// Separates the fields' texts in a key; a word never holds it.
constexpr char kFieldSeparator = '\x1F';

// The search fold of one code point, appended as UTF-8.
void AppendFoldedCodePoint(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        const char c = static_cast<char>(codePoint);
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
        return;
    }
    utf8proc_int32_t folded[8];
    int last = 0;
    const auto options =
        static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK);
    const utf8proc_ssize_t n =
        utf8proc_decompose_char(static_cast<utf8proc_int32_t>(codePoint), folded, 8, options, &last);
    if (n < 0 || n > 8) {
        AppendUtf8(out, codePoint);
        return;
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) AppendUtf8(out, static_cast<char32_t>(folded[i]));
}

// The fold of each Windows-1252 byte, from utf8proc's answers: made once, at first use.
struct TCp1252Folds {
    std::array<std::string, 256> Folded;
    TCp1252Folds() {
        for (int b = 0; b < 256; ++b)
            AppendFoldedCodePoint(Folded[static_cast<size_t>(b)], Cp1252ToCodePoint(static_cast<unsigned char>(b)));
    }
};

const TCp1252Folds& Cp1252Folds() {
    static const TCp1252Folds folds;
    return folds;
}

// Where `word` (not empty) stands in text[0, length), or npos. The key and the word are
// folded alike, so bytes compare as they are: sixteen places at a time are looked at for
// the word's first two bytes, and only there is the rest compared.
size_t FindWord(const char* text, size_t length, const std::string& word) {
    const size_t n = word.size();
    if (length < n) return std::string::npos;
    const size_t last = length - n;
#if defined(__SSE2__)
    if (n >= 2 && length >= 17) {
        const __m128i first = _mm_set1_epi8(word[0]), second = _mm_set1_epi8(word[1]);
        for (size_t i = 0; i <= last; i += 16) {
            // The final block overlaps the one before; places already looked at are masked off.
            const size_t at = std::min(i, length - 17);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 1));
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
            mask &= 0xFFFFu << (i - at);
            for (; mask != 0; mask &= mask - 1) {
                const size_t start = at + static_cast<size_t>(__builtin_ctz(mask));
                if (start > last) return std::string::npos;
                if (std::memcmp(text + start + 2, word.data() + 2, n - 2) == 0) return start;
            }
        }
        return std::string::npos;
    }
#endif
    const void* found = memmem(text, length, word.data(), n);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - text) : std::string::npos;
}

}  // namespace

void AppendSearchFold(std::string& out, std::string_view text, TCodePage codePage) {
    if (codePage != cpUtf8) {
        const TCp1252Folds& folds = Cp1252Folds();
        for (const char c : text) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 'A' && b <= 'Z') out += static_cast<char>(b + ('a' - 'A'));
            else if (b < 0x80) out += c;
            else out += folds.Folded[b];
        }
        return;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t codePoint = 0;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            AppendFoldedCodePoint(out, static_cast<unsigned char>(text[pos++]));
        } else if (NextUtf8CodePoint(text, pos, codePoint)) {
            AppendFoldedCodePoint(out, codePoint);
        } else {
            out += text[pos++];
        }
    }
}

std::string SearchFold(std::string_view text, TCodePage codePage) {
    std::string out;
    AppendSearchFold(out, text, codePage);
    return out;
}

AnsiString TRegistrationSearch::Normalized(const AnsiString& text) {
    AnsiString out;
    size_t i = 0;
    while (i < text.size()) {
        // Spaces and control characters (a TAB, the key's separator) part the words.
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
        const size_t start = i;
        while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ') ++i;
        if (i > start) {
            if (!out.empty()) out += ' ';
            out.append(text, start, i - start);
        }
    }
    return out;
}

void TRegistrationSearch::SetFields(std::vector<TField*> fields) {
    if (fields != FFields) ForgetAll();
    FFields = std::move(fields);
}

void TRegistrationSearch::SetText(const AnsiString& text, TCodePage codePage) {
    FText = Normalized(text);
    FWords.clear();
    FKept.clear();
    size_t start = 0;
    while (start < FText.size()) {
        size_t end = FText.find(' ', start);
        if (end == AnsiString::npos) end = FText.size();
        std::string word = SearchFold(std::string_view(FText).substr(start, end - start), codePage);
        // A word given twice counts once.
        if (!word.empty() && std::find(FWords.begin(), FWords.end(), word) == FWords.end()) FWords.push_back(word);
        start = end + 1;
    }
    // The longest word first: it rules out the most records at once.
    std::stable_sort(FWords.begin(), FWords.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
}

void TRegistrationSearch::Forget(int32_t id) {
    if (id <= 0 || static_cast<size_t>(id) >= FKeyAt.size() || FKeyAt[static_cast<size_t>(id)] == 0) return;
    FKeyAt[static_cast<size_t>(id)] = 0;
    FLiveBytes -= FKeyLength[static_cast<size_t>(id)];
    --FKeyCount;
}

void TRegistrationSearch::ForgetAll() { DropKeys(); }

void TRegistrationSearch::DropKeys() const {
    FArena.clear();
    FArena.shrink_to_fit();
    FKeyAt.clear();
    FKeyLength.clear();
    FKeyCount = 0;
    FLiveBytes = 0;
}

void TRegistrationSearch::Keep(int32_t id) {
    if (!Active() || id <= 0) return;
    if (!Kept(id)) FKept.push_back(id);
}

bool TRegistrationSearch::Kept(int32_t id) const {
    return !FKept.empty() && std::find(FKept.begin(), FKept.end(), id) != FKept.end();
}

bool TRegistrationSearch::Matches(const char* key, size_t length) const {
    for (const std::string& word : FWords)
        if (FindWord(key, length, word) == std::string::npos) return false;
    return true;
}

std::string_view TRegistrationSearch::KeyOf(const TdxStoredRecord& record) const {
    const int32_t id = record.RecordId();
    const auto slot = static_cast<size_t>(std::max(id, 0));
    if (slot < FKeyAt.size() && FKeyAt[slot] != 0)
        return std::string_view(FArena.data() + FKeyAt[slot] - 1, FKeyLength[slot]);
    FScratch.clear();
    for (const TField* field : FFields) {
        std::string_view text;
        if (record.Text(field, text)) AppendSearchFold(FScratch, text, field->DataSet() ? field->DataSet()->CodePage() : cpWindows1252);
        FScratch += kFieldSeparator;
    }
    if (id <= 0 || FScratch.size() > UINT16_MAX) return FScratch;
    // Keys of records changed since they were made are garbage: past half the arena, the
    // arena starts again and the keys are made afresh as the records are read.
    if (FArena.size() > (1u << 20) && FArena.size() > 2 * FLiveBytes) DropKeys();
    if (FArena.size() + FScratch.size() >= UINT32_MAX) return FScratch;
    if (slot >= FKeyAt.size()) {
        const size_t size = std::max(slot + 1, FKeyAt.size() * 2);
        FKeyAt.resize(size, 0);
        FKeyLength.resize(size, 0);
    }
    FKeyAt[slot] = static_cast<uint32_t>(FArena.size() + 1);
    FKeyLength[slot] = static_cast<uint16_t>(FScratch.size());
    FArena += FScratch;
    FLiveBytes += FScratch.size();
    ++FKeyCount;
    return std::string_view(FArena.data() + FKeyAt[slot] - 1, FKeyLength[slot]);
}

bool TRegistrationSearch::Accepts() const {
    if (!Active()) return true;
    TDataSet* table = FFields.empty() ? nullptr : FFields.front()->DataSet();
    if (FKeepPosting && table && (table->State() == dsEdit || table->State() == dsInsert)) return true;
    const TBookmark mark = table ? table->GetBookmark() : TBookmark();
    if (!mark.Empty() && Kept(mark.AsInt())) return true;
    // The record as the table's buffer has it, which may be being posted: folded afresh.
    FScratch.clear();
    for (const TField* field : FFields) {
        AppendSearchFold(FScratch, field->AsString(), field->DataSet() ? field->DataSet()->CodePage() : cpWindows1252);
        FScratch += kFieldSeparator;
    }
    return Matches(FScratch.data(), FScratch.size());
}

TdxStoredRecordFilter TRegistrationSearch::StoredFilter() const {
    return [this](const TdxStoredRecord& record) {
        if (!Active() || Kept(record.RecordId())) return true;
        const std::string_view key = KeyOf(record);
        return Matches(key.data(), key.size());
    };
}

TFilterRecordEvent TRegistrationSearch::Handler() const {
    return [this](TDataSet* /*DataSet*/, bool& Accept) { Accept = Accepts(); };
}
