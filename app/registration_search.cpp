#include "app/registration_search.h"

#include <array>

namespace {

constexpr std::array<unsigned char, 256> MakeFoldTable() {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = static_cast<unsigned char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = static_cast<unsigned char>(c + 0x20);
    // À..Þ, except the multiplication sign.
    for (int c = 0xC0; c <= 0xDE; ++c)
        if (c != 0xD7) table[static_cast<size_t>(c)] = static_cast<unsigned char>(c + 0x20);
    table[0x8A] = 0x9A;  // Š
    table[0x8C] = 0x9C;  // Œ
    table[0x8E] = 0x9E;  // Ž
    table[0x9F] = 0xFF;  // Ÿ
    return table;
}

constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

}  // namespace

unsigned char FoldCp1252(unsigned char c) { return kFold[c]; }

std::string GroupedDigits(int64_t n) {
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out = n < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

bool ContainsFolded(std::string_view text, std::string_view foldedPart) {
    const size_t n = foldedPart.size();
    if (n == 0) return true;
    if (text.size() < n) return false;
    const auto* hay = reinterpret_cast<const unsigned char*>(text.data());
    const auto* part = reinterpret_cast<const unsigned char*>(foldedPart.data());
    const unsigned char head = part[0];
    for (size_t i = 0, last = text.size() - n; i <= last; ++i) {
        if (kFold[hay[i]] != head) continue;
        size_t j = 1;
        while (j < n && kFold[hay[i + j]] == part[j]) ++j;
        if (j == n) return true;
    }
    return false;
}

void TRegistrationSearch::SetFields(std::vector<TField*> fields) {
    FFields = std::move(fields);
    size_t size = 1;
    for (const TField* field : FFields) size = std::max(size, static_cast<size_t>(field->DataSize()) + 1);
    FValue.assign(size, '\0');
}

void TRegistrationSearch::SetText(const AnsiString& text) {
    FPreviousFolded = FFolded;
    FText = text;
    FFolded = text;
    for (char& c : FFolded) c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
    FNarrowing = false;
    // Answers for no text were never asked for: they say nothing about the next one.
    if (!Active()) FAnswers.clear();
}

bool TRegistrationSearch::BeginNarrowing() {
    FNarrowing = Active() && !FPreviousFolded.empty() && !FAnswers.empty() &&
                 FFolded.find(FPreviousFolded) != AnsiString::npos;
    if (!FNarrowing) FAnswers.clear();
    return FNarrowing;
}

bool TRegistrationSearch::Accepts() const {
    if (!Active()) return true;
    TDataSet* table = FFields.empty() ? nullptr : FFields.front()->DataSet();
    // A record being inserted has no identifier yet; its answer stays unknown.
    const TBookmark mark = table ? table->GetBookmark() : TBookmark();
    const int32_t id = mark.Empty() ? -1 : mark.AsInt();
    const bool known = id >= 0 && static_cast<size_t>(id) < FAnswers.size();
    if (FNarrowing && known && FAnswers[static_cast<size_t>(id)] == kRefused) return false;
    bool held = false;
    for (const TField* field : FFields) {
        // The stored form of a text field is the text and a zero byte: read in place,
        // without making a string per value.
        if (!field->GetData(FValue.data())) continue;
        FValue.back() = '\0';
        if (ContainsFolded(std::string_view(FValue.data()), FFolded)) {
            held = true;
            break;
        }
    }
    if (id >= 0) {
        if (!known) FAnswers.resize(static_cast<size_t>(id) + 1, kUnknown);
        FAnswers[static_cast<size_t>(id)] = held ? kHeld : kRefused;
    }
    return held;
}

TFilterRecordEvent TRegistrationSearch::Handler() const {
    return [this](TDataSet* /*DataSet*/, bool& Accept) { Accept = Accepts(); };
}
