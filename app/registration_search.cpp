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

template <typename TextOf>
bool TRegistrationSearch::Decide(int32_t id, TextOf&& textOf) const {
    const bool known = id >= 0 && static_cast<size_t>(id) < FAnswers.size();
    if (FNarrowing && known && FAnswers[static_cast<size_t>(id)] == kRefused) return false;
    bool held = false;
    std::string_view text;
    for (const TField* field : FFields) {
        if (textOf(field, text) && ContainsFolded(text, FFolded)) {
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

bool TRegistrationSearch::Accepts() const {
    if (!Active()) return true;
    TDataSet* table = FFields.empty() ? nullptr : FFields.front()->DataSet();
    // A record being inserted has no identifier yet; its answer stays unknown.
    const TBookmark mark = table ? table->GetBookmark() : TBookmark();
    return Decide(mark.Empty() ? -1 : mark.AsInt(), [this](const TField* field, std::string_view& text) {
        // The stored form of a text field is the text and a zero byte: read in place,
        // without making a string per value.
        if (!field->GetData(FValue.data())) return false;
        FValue.back() = '\0';
        text = std::string_view(FValue.data());
        return true;
    });
}

TdxStoredRecordFilter TRegistrationSearch::StoredFilter() const {
    return [this](const TdxStoredRecord& record) {
        if (!Active()) return true;
        return Decide(record.RecordId(),
                      [&record](const TField* field, std::string_view& text) { return record.Text(field, text); });
    };
}

TFilterRecordEvent TRegistrationSearch::Handler() const {
    return [this](TDataSet* /*DataSet*/, bool& Accept) { Accept = Accepts(); };
}
