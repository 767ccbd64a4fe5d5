#include "app/registration_search.h"

#include <algorithm>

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
    FPreviousFolded = FSearch.Folded();
    FText = text;
    FSearch = TFoldedSearch(text);
    FNarrowing = false;
    FKept.clear();
    // Answers for no text were never asked for: they say nothing about the next one.
    if (!Active()) FAnswers.clear();
}

bool TRegistrationSearch::BeginNarrowing() {
    FNarrowing = Active() && !FPreviousFolded.empty() && !FAnswers.empty() &&
                 FSearch.Folded().find(FPreviousFolded) != AnsiString::npos;
    if (!FNarrowing) FAnswers.clear();
    return FNarrowing;
}

void TRegistrationSearch::Keep(int32_t id) {
    if (!Active() || id <= 0) return;
    if (!Kept(id)) FKept.push_back(id);
    // The record changed since its last answer.
    if (static_cast<size_t>(id) < FAnswers.size()) FAnswers[static_cast<size_t>(id)] = kUnknown;
}

bool TRegistrationSearch::Kept(int32_t id) const {
    return !FKept.empty() && std::find(FKept.begin(), FKept.end(), id) != FKept.end();
}

template <typename Held>
bool TRegistrationSearch::Decide(int32_t id, Held&& held) const {
    const bool known = id >= 0 && static_cast<size_t>(id) < FAnswers.size();
    if (FNarrowing && known && FAnswers[static_cast<size_t>(id)] == kRefused) return false;
    const bool answer = held();
    if (id >= 0) {
        // Room for the identifiers to come as well: a rebuild asks them in rising order.
        if (!known) FAnswers.resize(std::max(static_cast<size_t>(id) + 1, 2 * FAnswers.size()), kUnknown);
        FAnswers[static_cast<size_t>(id)] = answer ? kHeld : kRefused;
    }
    return answer;
}

bool TRegistrationSearch::Accepts() const {
    if (!Active()) return true;
    TDataSet* table = FFields.empty() ? nullptr : FFields.front()->DataSet();
    // A record being inserted has no identifier yet; its answer stays unknown.
    if (FKeepPosting && table && (table->State() == dsEdit || table->State() == dsInsert)) return true;
    const TBookmark mark = table ? table->GetBookmark() : TBookmark();
    if (!mark.Empty() && Kept(mark.AsInt())) return true;
    return Decide(mark.Empty() ? -1 : mark.AsInt(), [this] {
        return std::any_of(FFields.begin(), FFields.end(), [this](const TField* field) {
            // The stored form of a text field is the text and a zero byte: read in place,
            // without making a string per value.
            if (!field->GetData(FValue.data())) return false;
            FValue.back() = '\0';
            return FSearch.In(std::string_view(FValue.data()));
        });
    });
}

TdxStoredRecordFilter TRegistrationSearch::StoredFilter() const {
    return [this](const TdxStoredRecord& record) {
        if (!Active()) return true;
        if (Kept(record.RecordId())) return true;
        return Decide(record.RecordId(), [this, &record] { return record.AnyHolds(FFields, FSearch); });
    };
}

TFilterRecordEvent TRegistrationSearch::Handler() const {
    return [this](TDataSet* /*DataSet*/, bool& Accept) { Accept = Accepts(); };
}
