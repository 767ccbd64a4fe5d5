// Delimited text as RFC 4180 describes it, with the delimiter a parameter (a comma or a
// semicolon for CSV): a value in double quotes may hold the delimiter, line breaks and
// quotes written twice. TAB-delimited text is read by the data file's own rules instead:
// no quoting, a quote is a character like any other. No Qt; the text's bytes are taken as
// they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One record of delimited text: its values, whether each was in quotes, the line of the
// text it starts on (from 1) and, when it breaks the format, what is wrong with it (empty
// otherwise). A reader told to keep at most so many values counts the others and tells
// whether one of them was not empty.
struct TCsvRecord {
    std::vector<std::string> Values;
    std::vector<bool> Quoted;
    int64_t Line = 0;
    std::string Fault;
    size_t Count = 0;            // the record's values, the ones not kept included
    bool FilledPastKept = false;  // a value that is not kept is not empty
};

// Reads the records of a text one by one. CR LF, a lone LF and a lone CR end a record; a
// line break inside quotes belongs to the value. A record that breaks the format (a quote
// inside a value that is not quoted, text after a closing quote, a quote left open at the
// end of the text) is read as well as can be, with its fault, and reading goes on. With
// `quoting` off (the data file's rules) a record is the text of one line split at every
// delimiter, and no record has a fault.
class TCsvReader {
public:
    TCsvReader(std::string_view text, char delimiter, bool quoting = true);
    // The next record into `record`; false at the end of the text. An empty line is a record
    // of one empty value.
    bool Next(TCsvRecord& record);
    // Keeps at most `count` values of each record from the next one on, so that a line of
    // a great many delimiters takes no room beyond them; all of them by default.
    void KeepValues(size_t count) { FKept = count; }

private:
    std::string_view FText;
    char FDelimiter;
    bool FQuoting;
    size_t FKept = static_cast<size_t>(-1);
    size_t FPos = 0;
    int64_t FLine = 1;
};

// Appends `value` to `out`, in quotes (with its quotes doubled) when it holds the
// delimiter, a quote, CR or LF, or begins or ends with a space (which the import would
// trim otherwise); as it is otherwise.
void AppendCsvValue(std::string& out, std::string_view value, char delimiter);
// Appends one record: the values joined by the delimiter, then CR LF.
void AppendCsvRecord(std::string& out, const std::vector<std::string>& values, char delimiter);

// Whether a spreadsheet would take `value` for a formula: it begins with "=", "+", "-",
// "@", TAB or CR.
bool StartsLikeAFormula(std::string_view value);
// The value that a spreadsheet shows as text: a quote before a value that starts like a
// formula, and before one that starts with a quote followed by what FormulaGuarded would
// take away (so that the guard's removal gives back every value); others as they are.
std::string FormulaGuarded(std::string_view value);
// What FormulaGuarded made of a value, given back: its leading quote taken away when what
// follows starts like a formula or with another quote.
std::string_view FormulaUnguarded(std::string_view value);
