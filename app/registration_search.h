// The registration window's search: which registrations hold every word of a text in some
// field, ignoring case and accents ("muller" finds "Müller", "paquer" finds "Pâquerette").
// It is the table's own filter handler, so every user of the table walks only the matches.
//
// Texts are compared in the search fold: full Unicode case folding, canonical
// decomposition and the combining marks taken off, as utf8proc gives them, written as
// UTF-8. Each record's fields are folded once into a key kept by the search (the key of a
// changed record is made afresh), and a keystroke's search reads those keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ansistring.h"
#include "base/unicodetext.h"
#include "dataset/db.h"
#include "memdata/dxmdaset.h"

// 1234567 as "1,234,567", as the count beside the search box shows numbers.
std::string GroupedDigits(int64_t n);

// `text` (Windows-1252 or UTF-8) in the search fold, appended to `out`. A Windows-1252
// byte goes through a table of utf8proc's answers for the 256 bytes, made once; UTF-8 goes
// code point by code point through utf8proc (a byte that is not UTF-8 stays as it is).
void AppendSearchFold(std::string& out, std::string_view text, TCodePage codePage = cpWindows1252);
std::string SearchFold(std::string_view text, TCodePage codePage = cpWindows1252);

class TRegistrationSearch {
public:
    // The fields looked in; they belong to the table that is filtered.
    void SetFields(std::vector<TField*> fields);
    // The text as searched: its words, separated by one space (surrounding and repeated
    // spaces do not count).
    const AnsiString& Text() const { return FText; }
    static AnsiString Normalized(const AnsiString& text);
    // A text of no words means no search. `codePage` is the text's: the search box takes the
    // table's.
    void SetText(const AnsiString& text, TCodePage codePage = cpWindows1252);
    bool Active() const { return !FWords.empty(); }
    // The words looked for, in the search fold.
    const std::vector<std::string>& Words() const { return FWords; }
    // Whether the table's current record holds every word, each in some field.
    bool Accepts() const;
    // The handler for the table's OnFilterRecord.
    TFilterRecordEvent Handler() const;
    // The same answers read from a stored record's values, to be given with the handler
    // (TdxMemData::SetOnFilterRecord(handler, stored)) so that a rebuild reads no buffers.
    TdxStoredRecordFilter StoredFilter() const;

    // The record with this identifier was posted or deleted: its key is made afresh.
    void Forget(int32_t id);
    // The table was filled anew: every key is made afresh.
    void ForgetAll();
    // Keys held, and the bytes they take.
    size_t KeyCount() const { return FKeyCount; }
    size_t KeyBytes() const { return FArena.size(); }

    // The record with this identifier is shown whatever the text, until the text changes:
    // the operator posted it while searching.
    void Keep(int32_t id);
    // While set, a record being posted (the table in edit or insert state) is accepted,
    // to be kept afterwards.
    void SetKeepPosting(bool value) { FKeepPosting = value; }

private:
    // Whether a key holds every word.
    bool Matches(const char* key, size_t length) const;
    // The record's key, made now when it is not held.
    std::string_view KeyOf(const TdxStoredRecord& record) const;
    bool Kept(int32_t id) const;
    void DropKeys() const;

    std::vector<TField*> FFields;
    AnsiString FText;
    std::vector<std::string> FWords;
    // The keys: each the folded texts of the fields, separated by a unit separator (which
    // no word holds), in one arena; by record identifier, the key's place + 1 (0 for none).
    mutable std::string FArena;
    mutable std::vector<uint32_t> FKeyAt;
    mutable std::vector<uint16_t> FKeyLength;
    mutable size_t FKeyCount = 0;
    mutable size_t FLiveBytes = 0;
    mutable std::string FScratch;
    std::vector<int32_t> FKept;
    bool FKeepPosting = false;
};
