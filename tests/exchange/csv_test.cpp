// The delimited-text reader and writer against the cases of RFC 4180, the line ends met in
// practice, and the faults of broken files.
#include <gtest/gtest.h>

#include "exchange/csv.h"

namespace {

// One case: the text, its delimiter, the expected values and the line on which each record starts.
struct ReadCase {
    const char* name;
    std::string text;
    char delimiter;
    std::vector<std::vector<std::string>> records;
    std::vector<int> lines;
};

// Next refills the same record and returns false at the end. Each push_back keeps a copy.
std::vector<TCsvRecord> ReadAll(std::string_view text, char delimiter) {
    TCsvReader reader(text, delimiter);
    std::vector<TCsvRecord> records;
    TCsvRecord record;
    while (reader.Next(record)) records.push_back(record);
    return records;
}

TEST(CsvReader, ReadsTheRecordsOfWellFormedText) {
    const ReadCase cases[] = {
        {"plain, CR LF", "a,b,c\r\nd,e,f\r\n", ',', {{"a", "b", "c"}, {"d", "e", "f"}}, {1, 2}},
        {"no line break after the last record", "a,b\r\nc,d", ',', {{"a", "b"}, {"c", "d"}}, {1, 2}},
        {"a comma inside quotes", "\"a,b\",c\r\n", ',', {{"a,b", "c"}}, {1}},
        {"doubled quotes", "\"say \"\"hi\"\"\",x\r\n", ',', {{"say \"hi\"", "x"}}, {1}},
        {"a line break inside quotes", "\"l1\r\nl2\",x\r\ny,z\r\n", ',', {{"l1\r\nl2", "x"}, {"y", "z"}}, {1, 3}},
        {"a lone LF inside quotes", "\"l1\nl2\"\n", ',', {{"l1\nl2"}}, {1}},
        {"empty values", ",,\r\n\"\",x\r\n", ',', {{"", "", ""}, {"", "x"}}, {1, 2}},
        {"a delimiter at the end", "a,\r\n", ',', {{"a", ""}}, {1}},
        {"spaces belong to the value", " a , b \r\n", ',', {{" a ", " b "}}, {1}},
        {"LF and CR line ends", "a\nb\rc\r\n", ',', {{"a"}, {"b"}, {"c"}}, {1, 2, 3}},
        {"an empty line is one empty value", "a\r\n\r\nb\r\n", ',', {{"a"}, {""}, {"b"}}, {1, 2, 3}},
        {"TAB-delimited: commas are text", "a\tb,c\r\n\"x\ty\"\tz\r\n", '\t', {{"a", "b,c"}, {"x\ty", "z"}}, {1, 2}},
        {"empty text", "", ',', {}, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = ReadAll(c.text, c.delimiter);
        // Stops this case before indexing records that the expected vector does not have.
        ASSERT_EQ(records.size(), c.records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].Values, c.records[i]);
            EXPECT_EQ(records[i].Line, c.lines[i]);
            EXPECT_EQ(records[i].Fault, "");
        }
    }
}

TEST(CsvReader, ReadsPastAFaultyRecordAndNamesItsFault) {
    struct FaultCase {
        const char* text;
        std::vector<std::string> values;
        const char* fault;
    };
    // The stray quote is kept as text. Text after a closing quote joins the value, so "ab" then c
    // gives abc. An unclosed quote swallows the rest of the file, so only one record comes back
    // and the check of the next record is skipped.
    const FaultCase cases[] = {
        {"a\"b,c\r\nnext\r\n", {"a\"b", "c"}, "a quote inside a value that is not quoted"},
        {"\"ab\"c,d\r\nnext\r\n", {"abc", "d"}, "text follows a closing quote"},
        {"x,\"open\r\nnext\r\n", {"x", "open\r\nnext\r\n"}, "a quoted value is not closed before the end of the file"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto records = ReadAll(c.text, ',');
        ASSERT_GE(records.size(), 1u);
        EXPECT_EQ(records[0].Values, c.values);
        EXPECT_EQ(records[0].Fault, c.fault);
        if (records.size() > 1) {
            EXPECT_EQ(records[1].Values, std::vector<std::string>{"next"});
            EXPECT_EQ(records[1].Line, 2);
            EXPECT_EQ(records[1].Fault, "");
        }
    }
}

// Spaces around a value are quoted too: the import trims those of a value without quotes.
TEST(CsvWriter, QuotesOnlyWhatNeedsItAndReadsBackEveryValue) {
    // Each value tests one quoting rule: nothing special, empty, delimiter, quotes, CR LF, lone
    // LF, TAB, and surrounding spaces.
    const std::vector<std::string> values = {"plain", "", "a,b", "say \"hi\"", "l1\r\nl2", "lone\nLF", "t\tab", " sp "};
    std::string comma, tab;
    AppendCsvRecord(comma, values, ',');
    AppendCsvRecord(tab, values, '\t');
    // A TAB is plain text under commas, and a comma is plain under TABs. Spaces are quoted under
    // both. An empty value is written as nothing, and each record ends with CR LF.
    EXPECT_EQ(comma, "plain,,\"a,b\",\"say \"\"hi\"\"\",\"l1\r\nl2\",\"lone\nLF\",t\tab,\" sp \"\r\n");
    EXPECT_EQ(tab, "plain\t\ta,b\t\"say \"\"hi\"\"\"\t\"l1\r\nl2\"\t\"lone\nLF\"\t\"t\tab\"\t\" sp \"\r\n");
    // Both outputs must read back as exactly the original eight values.
    for (const auto& [text, delimiter] : {std::pair{comma, ','}, std::pair{tab, '\t'}}) {
        const auto records = ReadAll(text, delimiter);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Values, values);
    }
}

}  // namespace
