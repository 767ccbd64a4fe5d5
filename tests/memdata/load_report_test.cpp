// The load tells a caller that asks what it left out of the table: values cut to their
// field's size, values under columns that name no field, a header that names no field,
// lines cut after the 1000 characters that follow their first delimiter.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/memdata/registration_fixture.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

using Dropped = TdxLoadReport::TDropped;

const std::string kHeader = "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n";

class LoadReport : public RegistrationTable {
protected:
    void SetUp() override { table->SetActive(true); }
    TdxLoadReport Load(const std::string& bytes) {
        WriteBytes(file, bytes);
        TdxLoadReport report;
        report.NoFieldMatched = true;  // a report is filled afresh
        table->LoadFromDelimitedFile(file, report);
        return report;
    }
    TempFolder folder;
    std::string file = (folder.Path() / "Quillmar.DAT").string();
};

std::string Line(const std::string& productName, const std::string& regKey = "K") {
    return "P\t" + productName + "\tAnn\tAdams\ta@example.com\t" + regKey + "\r\n";
}

}  // namespace

// Shown by the expectations that compare entries.
void PrintTo(const TdxLoadReport::TDropped& d, std::ostream* out) {
    *out << "{" << d.Name << ", " << d.Count << ", [";
    for (int r : d.FirstRecords) *out << r << " ";
    *out << "]}";
}

TEST_F(LoadReport, AFileTheTableHoldsWhollyReportsNothing) {
    for (const std::string& bytes : std::vector<std::string>{std::string(), kHeader, kHeader + Line(std::string(25, 'n'), std::string(20, 'k')) + "\r\n\t\t\r\n",
          // Columns the save never writes, and empty values under unknown columns, lose nothing.
          "RecId\tProductID\tPhone\r\n7\tP1\t\r\n"}) {
        SCOPED_TRACE(bytes);
        EXPECT_TRUE(Load(bytes).Empty());
    }
}

TEST_F(LoadReport, ValuesLongerThanTheirFieldAreCountedPerFieldWithTheFirstRecords) {
    std::string bytes = kHeader;
    const std::string longName = "Quillmar Professional Edition";  // 29 characters, the field holds 25
    for (int record = 1; record <= 9; ++record) {
        const bool cut = record == 2 || record >= 4;
        bytes += Line(cut ? longName : "Quill", record == 4 ? std::string(29, 'K') : "K");
    }
    const TdxLoadReport report = Load(bytes);
    EXPECT_EQ(report.CutValues, (std::vector<Dropped>{{"ProductName", 7, {2, 4, 5, 6, 7}}, {"RegKey", 1, {4}}}));
    EXPECT_TRUE(report.UnmatchedColumns.empty());
    EXPECT_EQ(report.CutLines.Count, 0);
    EXPECT_FALSE(report.NoFieldMatched);
    // The load itself is as it always was: the values are cut.
    EXPECT_EQ(table->RecordCount(), 9);
    table->SetRecNo(2);
    EXPECT_EQ(ProductName->AsString(), longName.substr(0, 25));
}

TEST_F(LoadReport, ColumnsNamingNoFieldAndAHeaderNamingNoneAreReported) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Dropped> unmatched;
        bool noFieldMatched;
    };
    const Case cases[] = {
        {"an extra column", "ProductID\tPhone\tSurname\r\nP1\t555\tAdams\r\nP2\t\tBrown\r\nP3\t556\r\n",
         {{"Phone", 2, {1, 3}}}, false},
        {"a comma-separated file", "id,name,phone\r\n1,Ann,555\r\n2,Bob,556\r\n",
         {{"id,name,phone", 2, {1, 2}}}, true},
        {"a header that names nothing, values in two columns", "A\tB\r\nx\t\r\n\ty\r\n",
         {{"A", 1, {1}}, {"B", 1, {2}}}, true},
        {"an empty header name", "ProductID\t\tSurname\r\nP1\tlost\tAdams\r\n", {{"", 1, {1}}}, false},
        {"a header of no field with empty lines", "A\tB\r\n\r\n", {}, true},
        {"one line that is no data file", "Dear customer, thank you\r\n", {}, true},
        {"one empty line", "\r\n", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TdxLoadReport report = Load(c.bytes);
        EXPECT_EQ(report.UnmatchedColumns, c.unmatched);
        EXPECT_EQ(report.NoFieldMatched, c.noFieldMatched);
        EXPECT_TRUE(report.CutValues.empty());
    }
}

TEST_F(LoadReport, LinesCutAfterTheirFirstDelimiterAreReported) {
    // A long last field: the line's text after its first delimiter passes 1000 characters.
    table->SetActive(false);
    AddString("Notes", 900);
    table->SetActive(true);
    std::string bytes = "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\tNotes\r\n";
    bytes += "P\tN\tF\tS\t" + std::string(200, 'e') + "\tK\r\n";
    bytes += "P\tN\tF\tS\tE\tK\t" + std::string(900, 'n') + "\r\n";  // 900 + 12 characters: whole
    bytes += "P\tN\tF\tS\tE\tK\t" + std::string(900, 'n') + "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n";
    const TdxLoadReport report = Load(bytes);
    EXPECT_EQ(report.CutLines, (Dropped{"", 1, {3}}));
    // What the line's cut leaves of the last value is still longer than its field.
    EXPECT_EQ(report.CutValues, (std::vector<Dropped>{{"Notes", 1, {3}}}));
}

TEST_F(LoadReport, ALoadThatStopsOnABadLineReportsWhatCameBefore) {
    const std::string bytes = kHeader + Line(std::string(30, 'n')) + "X\tX\tX\tX\tX\tX\t\tX\r\n" + Line(std::string(30, 'm'));
    TdxLoadReport report;
    WriteBytes(file, bytes);
    EXPECT_EQ(ErrorOf([&] { table->LoadFromDelimitedFile(file, report); }), "List index out of bounds (6)");
    EXPECT_EQ(report.CutValues, (std::vector<Dropped>{{"ProductName", 1, {1}}}));
}
