// The delimited text data file: what a save writes, what a load makes of a file, and what
// either leaves behind when it fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/memdata/registration_fixture.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

// The header line a save writes for the six registration fields, tab-separated and ended with CR
// LF; tests put record lines after it to build whole files.
constexpr const char* kHeader = "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n";
// Marks a field with no value in a Row. Append leaves such a field unset, and Records gives it for
// any null field. An empty string cannot serve, because a load reads an empty piece back as null.
constexpr const char* kNull = "<null>";




using Row = std::vector<std::string>;

// Builds a date for the field-kind test. An invalid date fails the EXPECT and leaves the value at
// zero.
TDateTime Date(int year, int month, int day) {
    TDateTime value = 0;
    EXPECT_TRUE(TryEncodeDate(year, month, day, value));
    return value;
}

}  // namespace

// Each test gets a fresh temporary folder, and file is the data file path inside it. The folder is
// removed afterwards, so tests never see each other's files.
class TextFile : public RegistrationTable {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array.
        // A null return means no folder exists, and the test stops.
        char pattern[] = "/tmp/quillmar-textfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        file = (dir / "Quillmar.DAT").string();
    }
    void TearDown() override {
        // Disarms any fault hook a test armed, so it cannot reach the cleanup or the next test.
        FileFaults() = TFileFaults{};
        // Removal errors are ignored, so a cleanup failure never fails a test that passed.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Sets fields in the fixed column order and skips each kNull entry, which leaves that field
    // null. A shorter row leaves its trailing fields null too.
    void Append(const Row& values) {
        table->Append();
        TStringField* fields[] = {ProductID, ProductName, FirstName, Surname, EmailAddress, RegKey};
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] != kNull) fields[i]->SetAsString(values[i]);
        table->Post();
    }

    // Every record in navigation order, each field's text or kNull; the table is left on
    // the record it was on.
    std::vector<Row> Records() {
        std::vector<Row> rows;
        // Taken before the walk so the cursor goes back afterwards; tests check the current record
        // after calling Records.
        const TBookmark here = table->GetBookmark();
        for (table->First(); !table->Eof(); table->Next()) {
            Row row;
            for (TStringField* f : {ProductID, ProductName, FirstName, Surname, EmailAddress, RegKey})
                row.push_back(f->IsNull() ? kNull : f->AsString());
            rows.push_back(row);
        }
        // An empty table gives an empty bookmark, and going to it is skipped.
        if (!here.Empty()) table->GotoBookmark(here);
        return rows;
    }

    // The table after a load: open, browsing, bulk mark cleared, controls following.
    void ExpectSettled() {
        EXPECT_EQ(table->State(), dsBrowse);
        // Also checked after loads that throw, so a failing load must still clear the bulk mark
        // and re-enable controls.
        EXPECT_FALSE(table->BulkUpdate());
        EXPECT_FALSE(table->ControlsDisabled());
    }

    // Loads always go through a real file written first, not through the in-memory text.
    void Load(const std::string& bytes) {
        WriteBytes(file, bytes);
        table->LoadFromDelimitedFile(file);
    }

    fs::path dir;
    std::string file;
};

TEST_F(TextFile, TheRegistrationTableSurvivesTheRoundTrip) {
    table->Open();
    Append({"QM-100", "Quillmar Pro", "Ren\xE9" "e", "O'Neill", "renee@example.com", "AB12-CD34"});
    Append({kNull, kNull, kNull, kNull, kNull, kNull});
    // ProductName is an empty text here, not a null. The expected bytes and records below show it
    // is written like a null and read back as one.
    Append({"QM-200", "", "Jan", kNull, std::string(255, 'e'), "\x80\xFF"});
    table->SaveToDelimitedFile(file);

    // Nulls and empty texts both write as nothing between tabs. Bytes above 0x7F go out unchanged,
    // and every line, the last included, ends in CR LF.
    EXPECT_EQ(ReadBytes(file), std::string(kHeader) +
                                   "QM-100\tQuillmar Pro\tRen\xE9" "e\tO'Neill\trenee@example.com\tAB12-CD34\r\n"
                                   "\t\t\t\t\t\r\n"
                                   "QM-200\t\tJan\t\t" + std::string(255, 'e') + "\t\x80\xFF\r\n");

    // Into a table that holds other records: they go, the file's come in, numbered afresh.
    AppendProducts({"X", "Y", "Z", "W"});
    // The four products appended just before are dropped, not merged, and record identifiers
    // restart at 1.
    table->LoadFromDelimitedFile(file);
    ExpectSettled();
    EXPECT_EQ(Records(), (std::vector<Row>{
                             {"QM-100", "Quillmar Pro", "Ren\xE9" "e", "O'Neill", "renee@example.com", "AB12-CD34"},
                             {kNull, kNull, kNull, kNull, kNull, kNull},
                             {"QM-200", kNull, "Jan", kNull, std::string(255, 'e'), "\x80\xFF"},
                         }));
    EXPECT_EQ(Probe::RecordIds(*table), (std::vector<int32_t>{1, 2, 3}));
    // A load that brings records leaves the cursor on the first one.
    EXPECT_EQ(table->RecNo(), 1);
    EXPECT_EQ(ProductID->AsString(), "QM-100");

    // The save and load in memory take and give the same bytes as the file.
    const std::string text = table->SaveToDelimitedText();
    // The in-memory save gives exactly the bytes the file save wrote.
    EXPECT_EQ(text, ReadBytes(file));
    const std::vector<Row> before = Records();
    // The extra record gives the in-memory load something to replace.
    AppendProducts({"X"});
    table->LoadFromDelimitedText(text);
    ExpectSettled();
    EXPECT_EQ(Records(), before);
}

TEST_F(TextFile, AnEmptyTableSavesTheHeaderAloneWhichEmptiesATableWhenLoaded) {
    table->Open();
    table->SaveToDelimitedFile(file);
    EXPECT_EQ(ReadBytes(file), kHeader);

    AppendProducts({"A", "B"});
    table->LoadFromDelimitedFile(file);
    ExpectSettled();
    EXPECT_TRUE(table->IsEmpty());
    // The last record identifier is back to zero, so an empty load also restarts numbering.
    EXPECT_EQ(Probe::LastRecId(*table), 0);
}

TEST_F(TextFile, AnInactiveTableWritesNothing) {
    // The table was never opened: no file is made, and a later save leaves an existing file
    // untouched.
    table->SaveToDelimitedFile(file);
    EXPECT_FALSE(fs::exists(file));
    WriteBytes(file, "old");
    table->SaveToDelimitedFile(file);
    EXPECT_EQ(ReadBytes(file), "old");
}

TEST_F(TextFile, AFileOfNoLinesLeavesTheTableAsItWas) {
    table->Open();
    AppendProducts({"A", "B", "C"});
    GoTo("B");
    table->Edit();
    Surname->SetAsString("pending");
    // Two inputs with no line in them. One is empty, and the other starts with a NUL, which ends
    // the text as a later case shows; both strings carry explicit lengths so the NUL is kept.
    for (const std::string& bytes : {std::string(), std::string("\0ignored\r\n", 10)}) {
        Load(bytes);
        // A load with nothing to read neither posts nor cancels the pending edit, and does not
        // move the cursor.
        EXPECT_EQ(table->State(), dsEdit);
        EXPECT_EQ(Surname->AsString(), "pending");
        EXPECT_EQ(ProductID->AsString(), "B");
    }
    // Cancelling drops the pending surname, so the stored products show the empty loads changed
    // nothing.
    table->Cancel();
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(TextFile, ReadsEveryShapeOfFile) {
    const std::string pieces6 = "P\tN\tF\tS\tE\tK";
    const Row all6 = {"P", "N", "F", "S", "E", "K"};
    const Row nulls = {kNull, kNull, kNull, kNull, kNull, kNull};
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Row> records;
    };
    // Pieces go to fields by header position. Names match fields regardless of case, and
    // unmatched, empty or RecId names are skipped. An empty piece leaves its field null, and a
    // missing piece also leaves it null. Any mix of CR, LF and CR LF ends a line.
    const Case cases[] = {
        {"one line end: an empty header and no record", "\r\n", {}},
        {"an empty line between record lines", std::string(kHeader) + "A\r\n\r\nB\r\n",
         {{"A", kNull, kNull, kNull, kNull, kNull}, nulls, {"B", kNull, kNull, kNull, kNull, kNull}}},
        {"a line of delimiters only", std::string(kHeader) + "\t\t\t\t\t\r\n", {nulls}},
        {"header names that match no field", "Alpha\tBeta\r\n1\t2\r\n3\t4\r\n", {nulls, nulls}},
        {"header names in another case",
         "productid\tSURNAME\tregkey\r\nA\tSmith\tK1\r\n",
         {{"A", kNull, kNull, "Smith", kNull, "K1"}}},
        {"a RecId column is skipped", "RecId\tProductID\r\n77\tA\r\n",
         {{"A", kNull, kNull, kNull, kNull, kNull}}},
        {"an empty header name is skipped", "\tProductID\r\nX\tA\r\n",
         {{"A", kNull, kNull, kNull, kNull, kNull}}},
        {"two columns of one field: the later non-empty piece wins",
         "Surname\tsurname\r\nFirst\tSecond\r\nOnly\t\r\n",
         {{kNull, kNull, kNull, "Second", kNull, kNull}, {kNull, kNull, kNull, "Only", kNull, kNull}}},
        {"fewer pieces than the header", std::string(kHeader) + "A\tB\r\n",
         {{"A", "B", kNull, kNull, kNull, kNull}}},
        {"one delimiter after the sixth value", std::string(kHeader) + pieces6 + "\t\r\n", {all6}},
        {"an empty header with an empty record line", "\r\n\r\n", {nulls}},
        {"text longer than its field is cut", std::string(kHeader) + std::string(20, 'p') + "\r\n",
         {{std::string(15, 'p'), kNull, kNull, kNull, kNull, kNull}}},
        {"LF line ends", std::string("ProductID\nA\nB\n"),
         {{"A", kNull, kNull, kNull, kNull, kNull}, {"B", kNull, kNull, kNull, kNull, kNull}}},
        {"CR line ends", std::string("ProductID\rA\rB\r"),
         {{"A", kNull, kNull, kNull, kNull, kNull}, {"B", kNull, kNull, kNull, kNull, kNull}}},
        {"mixed line ends and no final one", std::string("ProductID\r\nA\nB\rC"),
         {{"A", kNull, kNull, kNull, kNull, kNull},
          {"B", kNull, kNull, kNull, kNull, kNull},
          {"C", kNull, kNull, kNull, kNull, kNull}}},
        {"a NUL ends the text", std::string("ProductID\r\nA\r\nB\0C\r\nD\r\n", 22),
         {{"A", kNull, kNull, kNull, kNull, kNull}, {"B", kNull, kNull, kNull, kNull, kNull}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first pass opens the table, which this test has not yet opened; later passes find it
        // open.
        if (!table->Active()) table->Open();
        // Two old records are added before every load, so each case also shows that a load
        // replaces them.
        AppendProducts({"old1", "old2"});
        Load(c.bytes);
        ExpectSettled();
        EXPECT_EQ(Records(), c.records);
        // RecNo is checked only when the load brought records.
        if (!c.records.empty()) {
            EXPECT_EQ(table->RecNo(), 1);
        }
    }
}

TEST_F(TextFile, OnlyTheFirstThousandCharactersAfterTheFirstDelimiterAreRead) {
    // A bare table replaces the fixture's, with sizes chosen so one line passes the
    // thousand-character mark: A 5, B 990, C 50, D 5.
    table = new TdxMemData(&owner);
    auto* a = AddString("A", 5);
    auto* b = AddString("B", 990);
    auto* c = AddString("C", 50);
    auto* d = AddString("D", 5);
    table->Open();
    // A line that the save refuses to write, made by another program.
    WriteBytes(file, "A\tB\tC\tD\r\na\t" + std::string(990, 'b') + "\t" + std::string(50, 'c') +
                         "\td\r\n");

    // After "a\t": 990 characters of B, its delimiter, then only 9 of C's 50 fit.
    table->LoadFromDelimitedFile(file);
    EXPECT_EQ(a->AsString(), "a");
    EXPECT_EQ(b->AsString(), std::string(990, 'b'));
    EXPECT_EQ(c->AsString(), std::string(9, 'c'));
    // D is never reached and stays null.
    EXPECT_TRUE(d->IsNull());
}

TEST_F(TextFile, ALoadThatStopsOnABadLineKeepsTheEarlierRecordsInAUsableTable) {
    struct Case {
        const char* what;
        std::string header;
        std::string badLine;
        std::string message;
        bool required = false;
    };
    const Case cases[] = {
        {"two delimiters after the sixth value", kHeader, "P\tN\tF\tS\tE\tK\t\t",
         "List index out of bounds (6)"},
        {"a piece under an empty header", "\r\n", "X", "List index out of bounds (0)"},
        {"an empty piece past the last column", "ProductID\r\n", "A\t\tB",
         "List index out of bounds (1)"},
        {"a piece its field cannot convert", "ProductID\tCount\r\n", "A\ttwelve",
         "'twelve' is not a valid integer value for field 'Count'"},
        {"a record its post rejects", "ProductID\tSurname\r\n", "\tno product",
         "Field 'ProductID' must have a value", true},
    };
    // Count exists only for the conversion case. It is joined before Open, so every case's table
    // has it.
    auto* count = new TIntegerField(&owner);
    count->SetFieldName("Count");
    count->SetDataSet(table);
    table->Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set on every pass, so only the post-rejection case makes ProductID required.
        ProductID->SetRequired(c.required);
        AppendProducts({"old"});
        // The first record line of the case's header shape: an empty header takes an
        // empty line only.
        const std::string good = c.header == "\r\n" ? "" : "A";
        const std::string bytes =
            c.header + good + "\r\n" + c.badLine + "\r\n" + "after\r\n";
        EXPECT_EQ(ErrorOf([&] { Load(bytes); }), c.message);
        ExpectSettled();
        // The "old" record is replaced, the good line is posted, and the bad line leaves nothing.
        EXPECT_EQ(table->RecordCount(), 1) << "only the line before the bad one";
        // The stored count agrees, so no half-built record from the bad line stays stored.
        EXPECT_EQ(Probe::StoredRecordCount(*table), 1);
        EXPECT_EQ(table->RecNo(), 1);
        // The table takes new work afterwards: the bulk mark is gone and posts count.
        EXPECT_NO_THROW(AppendProducts({"new"}));
        EXPECT_EQ(table->RecordCount(), 2);
    }
}

TEST_F(TextFile, SavingDuringAnEditPostsItAndComesBackToTheRecord) {
    table->Open();
    AppendProducts({"A", "B", "C"});

    GoTo("B");
    table->Edit();
    Surname->SetAsString("Smith");
    // The save posts the pending edit first, so Smith reaches the file.
    table->SaveToDelimitedFile(file);
    EXPECT_EQ(table->State(), dsBrowse);
    EXPECT_EQ(ProductID->AsString(), "B");
    EXPECT_EQ(Surname->AsString(), "Smith");
    EXPECT_FALSE(table->ControlsDisabled());
    // Record order in the file follows navigation order.
    EXPECT_EQ(ReadBytes(file), std::string(kHeader) + "A\t\t\t\t\t\r\nB\t\t\tSmith\t\t\r\nC\t\t\t\t\t\r\n");

    // An unchanged edit is dropped; the table stays put.
    GoTo("A");
    table->Edit();
    table->SaveToDelimitedFile(file);
    EXPECT_EQ(table->State(), dsBrowse);
    EXPECT_EQ(ProductID->AsString(), "A");

    // A new record has no bookmark: it is posted and the table stays on the last record.
    GoTo("A");
    // Inserted at A, so the new record comes first in the file.
    table->Insert();
    ProductID->SetAsString("N");
    table->SaveToDelimitedFile(file);
    EXPECT_EQ(table->State(), dsBrowse);
    // The inserted record had no bookmark to return to, so the cursor ends on the last record, C.
    EXPECT_EQ(ProductID->AsString(), "C");
    EXPECT_EQ(ReadBytes(file), std::string(kHeader) +
                                   "N\t\t\t\t\t\r\nA\t\t\t\t\t\r\nB\t\t\tSmith\t\t\r\nC\t\t\t\t\t\r\n");
}

TEST_F(TextFile, OtherFieldKindsReadBackWhatTheyWrite) {
    table = new TdxMemData(&owner);
    auto* id = AddString("ID", 5);
    auto* number = new TIntegerField(&owner);
    auto* amount = new TFloatField(&owner);
    auto* day = new TDateField(&owner);
    auto* flag = new TBooleanField(&owner);
    number->SetFieldName("Number");
    amount->SetFieldName("Amount");
    day->SetFieldName("Day");
    flag->SetFieldName("Flag");
    for (TField* f : std::initializer_list<TField*>{number, amount, day, flag}) f->SetDataSet(table);
    table->Open();

    struct Values {
        int32_t number;
        double amount;
        TDateTime day;
        bool flag;
    };
    // The values are limits and hard cases. Integer minimum and maximum. Floats 0.1 and -1/3,
    // which binary cannot hold exactly, so the written text must carry every digit for the exact
    // equality below. The largest and smallest float magnitudes. The leap day, the first and last
    // years, and the day whose TDateTime value is zero.
    const Values values[] = {
        {-2147483647 - 1, 0.1, Date(2024, 2, 29), true},
        {2147483647, -1.0 / 3.0, Date(1, 1, 1), false},
        {0, 1e300, Date(9999, 12, 31), true},
        {7, 5e-324, Date(1899, 12, 30), false},
    };
    for (const Values& v : values) {
        table->Append();
        id->SetAsString("v");
        number->SetAsInteger(v.number);
        amount->SetAsFloat(v.amount);
        day->SetAsDateTime(v.day);
        flag->SetAsBoolean(v.flag);
        table->Post();
    }
    // Nulls in the non-string fields must come back null, not as zero, false or an epoch date.
    table->Append();  // a record with only nulls besides its ID
    id->SetAsString("null");
    table->Post();

    table->SaveToDelimitedFile(file);
    table->LoadFromDelimitedFile(file);
    table->First();
    for (const Values& v : values) {
        EXPECT_EQ(number->AsInteger(), v.number);
        // Exact equality: a float that rounds on the way through fails here.
        EXPECT_EQ(amount->AsFloat(), v.amount);
        EXPECT_EQ(day->AsDateTime(), v.day);
        EXPECT_EQ(flag->AsBoolean(), v.flag);
        table->Next();
    }
    EXPECT_EQ(id->AsString(), "null");
    for (TField* f : std::initializer_list<TField*>{number, amount, day, flag}) EXPECT_TRUE(f->IsNull());
}

TEST_F(TextFile, OnlyDataAndInternalFieldsAreWrittenOrFilled) {
    auto* calculated = new TStringField(&owner);
    calculated->SetFieldName("Calc");
    calculated->SetFieldKind(fkCalculated);
    calculated->SetDataSet(table);
    auto* internal = new TStringField(&owner);
    internal->SetFieldName("Internal");
    internal->SetFieldKind(fkInternalCalc);
    internal->SetDataSet(table);
    auto* memo = new TMemoField(&owner);
    memo->SetFieldName("Notes");
    memo->SetDataSet(table);
    table->Open();
    table->Append();
    ProductID->SetAsString("A");
    internal->SetAsString("i");
    table->Post();

    table->SaveToDelimitedFile(file);
    // The calculated field and the memo are left out. The internal field is written after the six
    // data fields.
    EXPECT_EQ(ReadBytes(file), "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\t"
                               "Internal\r\nA\t\t\t\t\t\ti\r\n");

    // The Calc and Notes columns are present in the file, yet the memo stays null, so only data
    // and internal fields take pieces.
    Load("ProductID\tCalc\tNotes\tInternal\r\nB\tc\tn\tj\r\n");
    EXPECT_EQ(ProductID->AsString(), "B");
    EXPECT_EQ(internal->AsString(), "j");
    EXPECT_TRUE(memo->IsNull());
}

TEST_F(TextFile, AValueThatWouldBreakItsLineIsRefusedAndTheFileKept) {
    table->Open();
    AppendProducts({"A", "B", "C"});
    WriteBytes(file, "the old file\r\n");
    // A tab, a CR and an LF would each split a piece or a line.
    for (const char* bad : {"Mc\tDonald", "two\rlines", "two\nlines"}) {
        SCOPED_TRACE(bad);
        GoTo("B");
        table->Edit();
        Surname->SetAsString(bad);
        table->Post();
        GoTo("A");
        // B is the second record, so the message names record 2.
        EXPECT_EQ(ErrorOf([&] { table->SaveToDelimitedFile(file); }),
                  "dxMemData1: Field 'Surname' of record 2 holds a delimiter or line break and "
                  "cannot be saved");
        // The old file survives byte for byte, and the cursor is back on A with the table
        // browsing.
        EXPECT_EQ(ReadBytes(file), "the old file\r\n");
        EXPECT_EQ(ProductID->AsString(), "A");
        EXPECT_EQ(table->State(), dsBrowse);
        EXPECT_FALSE(table->ControlsDisabled());
    }
    // A value written through a text hook is checked the same way.
    GoTo("B");
    table->Edit();
    Surname->SetAsString("plain");
    table->Post();
    // The hook's text holds a NUL. The save checks the text it gets through the hook, not the
    // stored value.
    RegKey->SetOnGetText([](TField*, AnsiString& text, bool) { text = std::string("k\0x", 3); });
    // The hook applies to every record, and the first record written fails first, so record 1 is
    // named.
    EXPECT_NE(ErrorOf([&] { table->SaveToDelimitedFile(file); }).find("Field 'RegKey' of record 1"),
              std::string::npos);
    EXPECT_EQ(ReadBytes(file), "the old file\r\n");
}

TEST_F(TextFile, FileErrorsReachTheCallerWithTheTableRestored) {
    table->Open();
    AppendProducts({"A", "B", "C"});
    GoTo("B");

    const std::string missing = (dir / "missing.DAT").string();
    // A failed open leaves the records and the cursor as they were.
    EXPECT_EQ(ErrorOf([&] { table->LoadFromDelimitedFile(missing); }), "Cannot open file " + missing);
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(ProductID->AsString(), "B");

    WriteBytes(dir / "plain", "x");
    // No file can be made under a regular file, so creating it fails.
    const std::string underAFile = (dir / "plain" / "Quillmar.DAT").string();
    EXPECT_EQ(ErrorOf([&] { table->SaveToDelimitedFile(underAFile); }),
              "Cannot create file " + underAFile);
    EXPECT_EQ(ProductID->AsString(), "B");
    EXPECT_FALSE(table->ControlsDisabled());

    // A folder that cannot be written, and a write that fails part way: the old file
    // stays byte for byte, and the table is already back on its record.
    const std::string old = std::string(kHeader) + "old\t\t\t\t\t\r\n";
    struct Case {
        const char* what;
        std::function<void()> arm;
        std::string message;
    };
    // One case fails creating the file; the other fails part way through the write.
    const Case cases[] = {
        {"no file can be made in the folder",
         [] { FileFaults().Create = [](const std::string&) { return false; }; },
         "Cannot create file " + file},
        {"the write fails part way",
         [] { FileFaults().Write = [](size_t soFar) { return soFar < 40; }; }, "Stream write error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(file, old);
        GoTo("B");
        table->Edit();
        Surname->SetAsString("posted");
        bool restoredBeforeWrite = false;
        c.arm();
        // Wraps whatever Create hook the case armed. Creation therefore records the table's state
        // in both cases, and with no armed hook it reports success.
        auto create = FileFaults().Create;
        FileFaults().Create = [&, create](const std::string& path) {
            // By the time the file is created, the pending edit has been posted, the cursor is
            // back on B and controls are enabled.
            restoredBeforeWrite = ProductID->AsString() == "B" && !table->ControlsDisabled();
            return create ? create(path) : true;
        };
        EXPECT_EQ(ErrorOf([&] { table->SaveToDelimitedFile(file); }), c.message);
        // Disarmed at once, so nothing after this save meets the fault.
        FileFaults() = TFileFaults{};
        EXPECT_TRUE(restoredBeforeWrite);
        EXPECT_EQ(ReadBytes(file), old);
        // Only the data file and "plain" remain, so a failed save leaves no partial file beside
        // them.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
            << "nothing left beside the old file and the plain file";
        EXPECT_EQ(table->State(), dsBrowse);
        // The pending edit stays posted although the save failed.
        EXPECT_EQ(Surname->AsString(), "posted");
    }
}

TEST_F(TextFile, ALoadFillsAReadOnlyTableQuietlyWithTheControlsHeld) {
    int events = 0;
    table->SetAfterPost([&](TDataSet*) { ++events; });
    table->SetBeforeInsert([&](TDataSet*) { ++events; });
    table->SetOnNewRecord([&](TDataSet*) { ++events; });
    // Every event counted here must stay silent during a load.
    table->SetAfterOpen([&](TDataSet*) { ++events; });
    bool heldWhileLoading = true;
    Surname->SetOnSetText([&](TField* f, const AnsiString& text) {
        heldWhileLoading = heldWhileLoading && table->BulkUpdate() && table->ControlsDisabled();
        f->SetAsString(text + "!");
    });
    // Read-only is set before Open, yet the load below still fills the table.
    table->SetReadOnly(true);
    table->Open();
    // Reset after Open, because AfterOpen has already fired.
    events = 0;

    Load(std::string(kHeader) + "A\t\t\tOne\r\nB\t\t\tTwo\r\n");
    ExpectSettled();
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(heldWhileLoading);
    // Each loaded Surname ends in "!", so a load sets values through the field's OnSetText hook.
    EXPECT_EQ(Records(), (std::vector<Row>{{"A", kNull, kNull, "One!", kNull, kNull},
                                           {"B", kNull, kNull, "Two!", kNull, kNull}}));
    // The load lifts read-only only while it runs.
    EXPECT_THROW(table->Append(), EDatabaseError);  // read-only again once the load is done

    bool heldWhileSaving = true;
    // The save reads each value through OnGetText, and controls stay disabled while it does.
    Surname->SetOnGetText([&](TField* f, AnsiString& text, bool) {
        heldWhileSaving = heldWhileSaving && table->ControlsDisabled();
        text = f->AsString();
    });
    table->SaveToDelimitedFile(file);
    EXPECT_TRUE(heldWhileSaving);
    EXPECT_EQ(ReadBytes(file), std::string(kHeader) + "A\t\t\tOne!\t\t\r\nB\t\t\tTwo!\t\t\r\n");
}

TEST_F(TextFile, ASaveWhosePendingPostFailsChangesNothing) {
    ProductID->SetRequired(true);
    table->Open();
    AppendProducts({"A", "B"});
    GoTo("B");
    table->Edit();
    ProductID->Clear();
    // The save first posts the pending edit, and that post fails on the required field, so nothing
    // is written.
    EXPECT_EQ(ErrorOf([&] { table->SaveToDelimitedFile(file); }),
              "Field 'ProductID' must have a value");
    EXPECT_FALSE(fs::exists(file));
    // The table stays in edit with its pending change, so the caller can correct it and save
    // again.
    EXPECT_EQ(table->State(), dsEdit);
    EXPECT_FALSE(table->ControlsDisabled());
    ProductID->SetAsString("B2");
    table->SaveToDelimitedFile(file);
    EXPECT_EQ(ProductID->AsString(), "B2");
}

TEST_F(TextFile, ASortedTableIsSortedOnceTheLoadEndsEvenWhenItStops) {
    table->SetSortedField("Surname");
    table->Open();
    const std::string lines = std::string(kHeader) + "A\t\t\tWhite\r\nB\t\t\tBrown\r\nC\t\t\tGreen\r\n";
    Load(lines);
    // Sorted on Surname, Brown, Green, White, so the stored order is B, C, A.
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"B", "C", "A"}));

    // The added line has too many pieces, so the load throws after the first three records.
    EXPECT_FALSE(ErrorOf([&] { Load(lines + "\t\t\t\t\t\t\t\r\n"); }).empty());
    // The records loaded before the failure are still sorted.
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"B", "C", "A"}));
    ExpectSettled();
}

TEST_F(TextFile, AFilteredTableSavesTheRecordsItShows) {
    table->Open();
    AppendProducts({"A", "B", "C"});
    table->SetOnFilterRecord(
        [&](TDataSet*, bool& accept) { accept = ProductID->AsString() != "B"; });
    // Only records the filter accepts are written, so B is left out of the file.
    table->SaveToDelimitedFile(file);
    EXPECT_EQ(ReadBytes(file), std::string(kHeader) + "A\t\t\t\t\t\r\nC\t\t\t\t\t\r\n");
}
