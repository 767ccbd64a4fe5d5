// The registration window's search: which registrations hold a text in any of their
// fields, ignoring case, Windows-1252 letters included. It is the table's own filter
// handler, so every user of the table walks only the matches.
#pragma once

#include <string_view>
#include <vector>

#include "dataset/db.h"

// The letter in lower case, for the Windows-1252 letters that have two cases (A-Z, the
// accented capitals from 0xC0, and Š, Œ, Ž, Ÿ); every other byte as it is. Accents are
// kept: "e" and "é" stay different.
unsigned char FoldCp1252(unsigned char c);
// Whether `text` holds `foldedPart` (already folded) ignoring case; an empty part is held
// by every text.
bool ContainsFolded(std::string_view text, std::string_view foldedPart);

class TRegistrationSearch {
public:
    // The fields looked in; they belong to the table that is filtered.
    void SetFields(std::vector<TField*> fields);
    const AnsiString& Text() const { return FText; }
    // An empty text means no search.
    void SetText(const AnsiString& text);
    bool Active() const { return !FFolded.empty(); }
    // Whether the table's current record holds the text in one of the fields.
    bool Accepts() const;
    // The handler for the table's OnFilterRecord.
    TFilterRecordEvent Handler() const;

private:
    std::vector<TField*> FFields;
    AnsiString FText, FFolded;
    mutable std::vector<char> FValue;
};
