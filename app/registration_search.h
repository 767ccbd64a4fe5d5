// The registration window's search: which registrations hold a text in any of their
// fields, ignoring case, Windows-1252 letters included. It is the table's own filter
// handler, so every user of the table walks only the matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ansistring.h"
#include "dataset/db.h"
#include "memdata/dxmdaset.h"

// 1234567 as "1,234,567", as the count beside the search box shows numbers.
std::string GroupedDigits(int64_t n);

class TRegistrationSearch {
public:
    // The fields looked in; they belong to the table that is filtered.
    void SetFields(std::vector<TField*> fields);
    const AnsiString& Text() const { return FText; }
    // An empty text means no search.
    void SetText(const AnsiString& text);
    bool Active() const { return !FSearch.Folded().empty(); }
    // Whether the table's current record holds the text in one of the fields.
    bool Accepts() const;
    // The handler for the table's OnFilterRecord.
    TFilterRecordEvent Handler() const;
    // The same answers read from a stored record's values, to be given with the handler
    // (TdxMemData::SetOnFilterRecord(handler, stored)) so that a rebuild reads no buffers.
    TdxStoredRecordFilter StoredFilter() const;

    // While narrowing, a record that did not hold the previous text at its last asking is
    // refused without reading it: a longer text that holds the previous one cannot be in
    // it either. For one full asking of every record (the table's filter rebuild) right
    // after SetText, while the handler stayed on the table since the previous text was
    // asked about; true when the new text allows it.
    bool BeginNarrowing();
    void EndNarrowing() { FNarrowing = false; }

    // The record with this identifier is shown whatever the text, until the text changes:
    // the operator posted it while searching. Its answer for the text is asked afresh.
    void Keep(int32_t id);
    // While set, a record being posted (the table in edit or insert state) is accepted,
    // to be kept afterwards.
    void SetKeepPosting(bool value) { FKeepPosting = value; }

private:
    enum : uint8_t { kUnknown, kRefused, kHeld };
    // The answer for the record with identifier `id` (-1 for a new record), of which
    // `held()` tells whether one of the fields holds the text looked for.
    template <typename Held>
    bool Decide(int32_t id, Held&& held) const;
    std::vector<TField*> FFields;
    AnsiString FText, FPreviousFolded;
    TFoldedSearch FSearch;
    mutable std::vector<char> FValue;
    // Each record's answer for the text last asked about, by record identifier.
    mutable std::vector<uint8_t> FAnswers;
    bool FNarrowing = false;
    bool Kept(int32_t id) const;
    std::vector<int32_t> FKept;
    bool FKeepPosting = false;
};
