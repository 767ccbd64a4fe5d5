#include "app/registration_search.h"

std::string GroupedDigits(int64_t n) {
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out = n < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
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
    FFolded = FoldCp1252(text);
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
