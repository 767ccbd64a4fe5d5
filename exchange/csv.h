// Delimited text as RFC 4180 describes it, with the delimiter a parameter (a comma for CSV,
// a TAB for TAB-delimited text): a value in double quotes may hold the delimiter, line
// breaks and quotes written twice. No Qt; the text's bytes are taken as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One record of delimited text: its values, the line of the text it starts on (from 1) and,
// when it breaks the format, what is wrong with it (empty otherwise).
struct TCsvRecord {
    std::vector<std::string> Values;
    int Line = 0;
    std::string Fault;
};

// Reads the records of a text one by one. CR LF, a lone LF and a lone CR end a record; a
// line break inside quotes belongs to the value. A record that breaks the format (a quote
// inside a value that is not quoted, text after a closing quote, a quote left open at the
// end of the text) is read as well as can be, with its fault, and reading goes on.
class TCsvReader {
public:
    TCsvReader(std::string_view text, char delimiter);
    // The next record into `record`; false at the end of the text. An empty line is a record
    // of one empty value.
    bool Next(TCsvRecord& record);

private:
    std::string_view FText;
    char FDelimiter;
    size_t FPos = 0;
    int FLine = 1;
};

// Appends `value` to `out`, in quotes (with its quotes doubled) when it holds the
// delimiter, a quote, CR or LF, as it is otherwise.
void AppendCsvValue(std::string& out, std::string_view value, char delimiter);
// Appends one record: the values joined by the delimiter, then CR LF.
void AppendCsvRecord(std::string& out, const std::vector<std::string>& values, char delimiter);
