// Import of CSV and TAB-delimited files into a registration table: encodings, header
// names, refused rows with their reasons, duplicates, and the export read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exchange/export.h"
#include "exchange/import.h"
#include "memdata/dxmdaset.h"

namespace {

// UTF-16 text with its byte-order mark.
std::string Utf16(std::u16string_view text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
        const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

class ImportTest : public ::testing::Test {
protected:
    ImportTest() {
        AddRegistrationFields(table);
        table.SetActive(true);
    }
    TImportPlan Plan(std::string_view bytes) { return PlanImport(bytes, records); }
    void Store(const TRegistrationValues& registration) { records.Add({registration}); }

    TdxMemData table{nullptr};
    TMemDataRegistrations records{table};
};

TEST_F(ImportTest, HeaderNamesFindTheirFieldsByTheUsualNames) {
    struct HeaderCase {
        const char* header;
        TRegistrationValues expected;
    };
    const char* row = "v1,v2,v3,v4,v5,v6\r\n";
    const HeaderCase cases[] = {
        {"ProductID,ProductName,FirstName,Surname,EmailAddress,RegKey", {"v1", "v2", "v3", "v4", "v5", "v6"}},
        {"product code,Product,First Name,Last Name,E-mail Address,License Key", {"v1", "v2", "v3", "v4", "v5", "v6"}},
        {"SKU,Item Name,Given Name,Family Name,Email,License Code", {"v1", "v2", "v3", "v4", "v5", "v6"}},
        {"PRODUCT_ID,product-name,FIRSTNAME,surName,e_mail,Serial", {"v1", "v2", "v3", "v4", "v5", "v6"}},
        // Columns in another order, and columns that name no field.
        {"Serial,Amount,Email,Order,Product Code,Currency", {"v5", "", "", "", "v3", "v1", "v4"}},
        // Processors' order exports fill the order's fields; the first name in the list wins.
        {"Order ID,created_at,Email,Quantity,Status,Processor",
         {"", "", "", "", "v3", "", "v1", "v2", "v6", "v4", "v5", ""}},
        {"Reference,Date,order_id,Payment Status,Notes,Qty", {"", "", "", "", "", "", "v3", "v2", "", "v6", "v4", "v5"}},
        // The field's own name wins over an alternative, wherever it stands.
        {"Product,Customer,Email,ProductName,Serial Number,RegKey", {"", "v4", "", "", "v3", "v6"}},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.header);
        const TImportPlan plan = Plan(std::string(c.header) + "\r\n" + row);
        ASSERT_EQ(plan.Added.size(), 1u);
        EXPECT_EQ(plan.Added[0], c.expected);
    }
}

TEST_F(ImportTest, ReadsUtf8WithAndWithoutAByteOrderMarkAndWindows1252) {
    struct EncodingCase {
        const char* name;
        std::string bytes;
    };
    const EncodingCase cases[] = {
        {"UTF-8", "Email,First Name\r\nzoe@example.com,Zo\xC3\xAB \xE2\x82\xAC\r\n"},
        {"UTF-8 after a byte-order mark", "\xEF\xBB\xBFProduct ID,Email,First Name\r\n,zoe@example.com,Zo\xC3\xAB \xE2\x82\xAC\r\n"},
        {"Windows-1252", "Email,First Name\r\nzoe@example.com,Zo\xEB \x80\r\n"},
        {"Windows-1252, TAB-delimited", "Email\tFirst Name\r\nzoe@example.com\tZo\xEB \x80\r\n"},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TImportPlan plan = Plan(c.bytes);
        ASSERT_EQ(plan.Added.size(), 1u);
        EXPECT_EQ(plan.Added[0][rfFirstName], "Zoë €");
        EXPECT_EQ(plan.Added[0][rfEmailAddress], "zoe@example.com");
        EXPECT_TRUE(plan.Refused.empty());
    }
}

TEST_F(ImportTest, RefusesRowsTheDataFileCannotHoldWithLineAndReason) {
    const std::string file =
        "Email,First Name,Product ID,Reason\r\n"                         // 1
        "ok@example.com,Ann,P1,\"ignored, with \"\"quotes\"\" and\r\na break\"\r\n"  // 2-3
        "a@example.com,\"Two\r\nlines\",P1,\r\n"                            // 4-5
        "b@example.com,\"Tab\there\",P1,\r\n"                               // 6
        "c@example.com,中中中中中中中中中中中中中中中中中中中中中中中中中中,P1,\r\n"  // 7
        "d@example.com,Ann,P12345678901234567,\r\n"                          // 8
        "e@example.com,Ann,P1,,extra\r\n"                                    // 9
        "f@example.com,An\"n,P1,\r\n"                                        // 10
        ",,,note only\r\n"                                                   // 11
        ",,,\r\n"                                                            // 12: an empty registration
        "\r\n"                                                               // 13: passed over
        "g@example.com,\"Open,P1\r\n";                                      // 14
    const TImportPlan plan = Plan(file);
    ASSERT_EQ(plan.Added.size(), 2u);
    EXPECT_EQ(plan.Added[0][rfFirstName], "Ann");
    EXPECT_EQ(plan.Added[1], TRegistrationValues{});
    std::vector<std::pair<int, std::string>> refused;
    for (const TImportRefusal& r : plan.Refused) refused.emplace_back(r.Line, r.Reason);
    EXPECT_THAT(refused, ::testing::ElementsAre(
                             std::pair{4, std::string("FirstName holds a line break")},
                             std::pair{6, std::string("FirstName holds a TAB")},
                             std::pair{7, std::string("FirstName is longer than 25 characters")},
                             std::pair{8, std::string("ProductID is longer than 15 characters")},
                             std::pair{9, std::string("more values than the header line has names")},
                             std::pair{10, std::string("a quote inside a value that is not quoted")},
                             std::pair{11, std::string("none of the registration's fields has a value")},
                             std::pair{14, std::string("a quoted value is not closed before the end of the file")}));
    EXPECT_EQ(plan.Summary(2),
              "added 2, duplicates 0, refused 8: line 4: FirstName holds a line break; line 6: FirstName holds a "
              "TAB; and 6 more");
}

// Duplicates are the registrations stored before the import, found by the key (ProductID
// and RegKey) when the row has one, compared in the file's fields after trimming spaces.
TEST_F(ImportTest, AStoredKeyWithTheSameValuesIsADuplicateAndWithOtherValuesWouldUpdate) {
    Store({"P1", "Quill", "Ann", "Adams", "ann@example.com", "K1"});
    Store({"P1", "Quill", "Bob", "Brown", "bob@example.com", ""});
    const TImportPlan plan = Plan(
        "Product ID,First Name,Email,Key\r\n"
        "P1, Ann ,ann@example.com,K1 \r\n"  // 2: stored; the spaces around values do not count
        "P1,Annie,ann@example.com,K1\r\n"   // 3: the key is stored with another first name
        "P1,Ann,ANN@example.com,K1\r\n"     // 4: ... with an address in another case
        "P1,Ann,ann@example.com,K2\r\n"     // 5: another key
        "P1,Ann,ann@example.com,K2\r\n"     // 6: the same as the row before: the file's rows are all added
        "p1,Ann,ann@example.com,K1\r\n"     // 7: the product id is compared exactly
        "P1,Bob,bob@example.com,\r\n"       // 8: no key: the same values as a stored one
        "P1,Bob,bob@example.org,\r\n");     // 9: no key: other values
    EXPECT_EQ(plan.Duplicates, 2);
    std::vector<std::string> added;
    for (const TRegistrationValues& r : plan.Added) added.push_back(r[rfProductID] + "/" + r[rfRegKey] + "/" + r[rfEmailAddress]);
    EXPECT_EQ(added, (std::vector<std::string>{"P1/K2/ann@example.com", "P1/K2/ann@example.com",
                                               "p1/K1/ann@example.com", "P1//bob@example.org"}));
    EXPECT_EQ(plan.Summary(),
              "added 4, duplicates 2, would update 2, refused 0: line 3: would update the stored registration of "
              "ProductID P1 and RegKey K1, which holds another FirstName; line 4: would update the stored "
              "registration of ProductID P1 and RegKey K1, which holds another EmailAddress");
    EXPECT_TRUE(plan.LeftRowsOut());
    EXPECT_EQ(table.RecordCount(), 2) << "planning adds nothing";
}

// How files that other programs write are read: encodings, delimiters, spaces, and a
// data file of the program's own.
TEST_F(ImportTest, ReadsSemicolonsUtf16AndDataFilesAndTellsAWindows1252Reading) {
    auto utf16 = Utf16;
    struct Case {
        const char* name;
        std::string bytes;
        TRegistrationValues expected;
        std::string reading;
    };
    const Case cases[] = {
        {"semicolons", "Email;First Name;Surname\r\nzoe@example.com;Zo\xC3\xAB;\"Doe; Jr\"\r\n",
         {"", "", "Zoë", "Doe; Jr", "zoe@example.com", ""}, ""},
        {"UTF-16, little end first", utf16(u"Email,First Name\r\nzoe@example.com,Zo\u00EB \u20AC\r\n", false),
         {"", "", "Zoë €", "", "zoe@example.com", ""}, ""},
        {"UTF-16, big end first", utf16(u"Email\tFirst Name\r\nzoe@example.com\tZo\u00EB\r\n", true),
         {"", "", "Zoë", "", "zoe@example.com", ""}, ""},
        {"spaces around values, kept in quotes", "Email , First Name,Surname\r\n  zoe@example.com , Zo ,\" Doe \"\r\n",
         {"", "", "Zo", " Doe ", "zoe@example.com", ""}, ""},
        {"the data file's own rules", "ProductID\tFirstName\tSurname\tEmailAddress\r\nP1\tGil\tO\"Hara\t\"gil q\"@example.com\r\n",
         {"P1", "", "Gil", "O\"Hara", "\"gil q\"@example.com", ""}, ""},
        {"a stray byte in UTF-8", "Email,First Name\r\nzoe@example.com,Zo\xC3\xAB\r\nx@example.com,\xEB\r\n",
         // Read as Windows-1252, the two bytes of "ë" are the two characters "Ã«".
         {"", "", "ZoÃ«", "", "zoe@example.com", ""}, "read as Windows-1252: line 3 is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TImportPlan plan = Plan(c.bytes);
        EXPECT_TRUE(plan.Refused.empty()) << plan.Summary();
        ASSERT_FALSE(plan.Added.empty());
        EXPECT_EQ(plan.Added[0], c.expected);
        EXPECT_EQ(plan.Reading, c.reading);
        if (!c.reading.empty()) {
            EXPECT_THAT(plan.Summary(), ::testing::EndsWith(" (" + c.reading + ")"));
        }
    }
}

// In a file read as UTF-8 or UTF-16, bytes that are not valid are a refused row; the
// reading goes on and ends.
TEST_F(ImportTest, ATextThatCannotBeDecodedIsARefusedRow) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"UTF-8 after a byte-order mark", "\xEF\xBB\xBF" "Email,First Name\r\na@example.com,\xC3\r\nb@example.com,\xFF\xFE\r\nc@example.com,Cy\r\n"},
        {"UTF-16 with lone surrogates",
         Utf16(u"Email,First Name\r\na@example.com," + std::u16string(1, char16_t(0xD800)) + u"\r\nb@example.com," +
                   std::u16string(1, char16_t(0xDC00)) + u"x\r\nc@example.com,Cy\r\n",
               false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TImportPlan plan = Plan(c.bytes);
        ASSERT_EQ(plan.Refused.size(), 2u) << plan.Summary();
        EXPECT_EQ(plan.Refused[0].Line, 2);
        EXPECT_EQ(plan.Refused[1].Line, 3);
        EXPECT_THAT(plan.Refused[0].Reason, ::testing::HasSubstr("is not valid UTF-8"));
        ASSERT_EQ(plan.Added.size(), 1u);
    }
}

TEST_F(ImportTest, AFileWithoutAUsableHeaderIsNotImported) {
    for (const char* bytes : {"", "Amount,Currency\r\n1,EUR\r\n", "\"Email,Name\r\n"}) {
        SCOPED_TRACE(bytes);
        EXPECT_THROW(Plan(bytes), EImportError);
    }
}

// An export is a backup: read into an empty table it gives back every record, those that
// are alike, that differ in case, the empty one, and those a spreadsheet would run.
TEST_F(ImportTest, TheExportOfATableReadsBackAsTheSameRegistrations) {
    const std::vector<TRegistrationValues> stored = {
        {"P1", "Quill € Pro", "René", "Müller-Š", "rene@example.com", "K-1"},
        {"P1", "Quill € Pro", "René", "Müller-Š", "rene@example.com", "K-1"},
        {"P1", "QUILL € PRO", "René", "Müller-Š", "RENE@example.com", "K-1"},
        {"P3", "Quill", "Jiří", "Dvořák", "jiri@example.cz", "K-2"},
        {"P3", "Quill", "Łukasz", "Çağlar", "lukasz@example.pl", "K-3"},
        {"P3", "Quill", "Αλέξης", "Алексей", "张伟@example.cn", "K-4"},
        {"P3", "Quill 😀", "张伟", "🙂", "emoji@example.com", "K-5"},
        {"P2", "Quill, \"Lite\"", "Æsa", "O\"Hara", "\"gil q\"@example.com", ""},
        {"", "", "", "", "", ""},
        {"=HYPERLINK(\"x\")", "+1", "-2", "@SUM(A1)", "'=already", "'s-Hertogenbosch"},
        {"P3", "Quill", "Anna", "Hansen", "anna@example.com", "K-6", "cs_test_a1B2", "2026-12-17", "stripe", "2 of 3",
         "refunded", "first name as sent: Anna-Maria"},
        {"''", "'", "a=b", " spaced ", "", "'+"},
    };
    records.Add(stored);
    struct Case {
        const char* name;
        char delimiter;
    };
    for (const Case& c : {Case{"CSV", ','}, Case{"TAB", '\t'}}) {
        SCOPED_TRACE(c.name);
        const std::string text = RegistrationsAsDelimitedText(AllRegistrations(records), c.delimiter);
        EXPECT_EQ(text.substr(0, 54), c.delimiter == ',' ? "ProductID,ProductName,FirstName,Surname,EmailAddress,R"
                                                        : "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tR");
        TdxMemData other(nullptr);
        AddRegistrationFields(other);
        other.SetActive(true);
        TMemDataRegistrations otherRecords(other);
        const TImportPlan plan = PlanImport(text, otherRecords);
        EXPECT_TRUE(plan.Refused.empty()) << plan.Summary();
        std::vector<TRegistrationValues> expected = stored;
        // A TAB file has no quotes to keep the spaces around a value in.
        if (c.delimiter == '\t') expected.back()[rfSurname] = "spaced";
        EXPECT_EQ(plan.Added, expected);
    }
    // No cell of the CSV export starts as a formula; the exact one keeps every byte.
    const std::string guarded = RegistrationsAsDelimitedText(AllRegistrations(records), ',');
    EXPECT_THAT(guarded, ::testing::HasSubstr("\r\n\"'=HYPERLINK(\"\"x\"\")\",'+1,'-2,'@SUM(A1),''=already,'s-Hertogenbosch,,,,,,\r\n"));
    const std::string exact = RegistrationsAsDelimitedText(AllRegistrations(records), ',', true);
    EXPECT_THAT(exact, ::testing::HasSubstr("\r\n\"=HYPERLINK(\"\"x\"\")\",+1,-2,@SUM(A1),'=already,'s-Hertogenbosch,,,,,,\r\n"));
}

// The streaming import hands each row to add to its sink as it reads it, compares the rows
// with what was stored before the sink added anything, and keeps no more values of a line
// than the header has columns.
TEST_F(ImportTest, ASinkTakesTheRowsInFileOrderAndWideLinesAreCountedNotKept) {
    Store({"P1", "", "Ann", "", "", "K1"});
    const std::string wide(1'000'000, ',');
    std::vector<TRegistrationValues> sunk;
    const TImportPlan plan = PlanImport("ProductID,FirstName,RegKey\r\n"
                                        "P1,Ann,K1\r\n"          // 2: stored before
                                        "P2,Bob,K2\r\n"          // 3
                                        "P2,Bob,K2" + wide + "\r\n"  // 4: empty values past the header's
                                        "P3,Cy,K3" + wide + "x\r\n", // 5: a value past the header's
                                        records, [&](TRegistrationValues&& registration) {
                                            records.Add({registration});
                                            sunk.push_back(std::move(registration));
                                        });
    EXPECT_TRUE(plan.Added.empty());
    EXPECT_EQ(plan.AddedCount, 2);
    EXPECT_EQ(sunk, (std::vector<TRegistrationValues>{{"P2", "", "Bob", "", "", "K2"}, {"P2", "", "Bob", "", "", "K2"}}));
    EXPECT_EQ(plan.Summary(), "added 2, duplicates 1, refused 1: line 5: more values than the header line has names");
    EXPECT_EQ(table.RecordCount(), 3);

    // With one column kept, a row of more values is still no empty line.
    EXPECT_EQ(Plan("Email\r\n,x\r\n").Summary(), "added 0, duplicates 0, refused 1: line 2: more values than the header line has names");
    // A header of more columns than an import takes is no file to import.
    EXPECT_THROW(Plan("Email" + std::string(kMaxImportColumns, ',') + "\r\na@example.com\r\n"), EImportError);
    EXPECT_EQ(Plan("Email" + std::string(kMaxImportColumns - 1, ',') + "\r\na@example.com\r\n").AddedCount, 1);
}

TEST(RegistrationSearch, FindsTextInAnyFieldIgnoringCaseInEveryScript) {
    TdxMemData table(nullptr);
    AddRegistrationFields(table);
    table.SetActive(true);
    TMemDataRegistrations records(table);
    records.Add({{"P1", "Quill", "Élise", "Adams", "elise@example.com", "K1"},
                 {"P2", "Ink", "Bob", "Šimák", "bob@example.com", "QZ-9"},
                 {"P3", "Quill Pro", "Cy", "Doe", "cy@example.com", "K3"},
                 {"P4", "Ink", "Αλέξης", "Алексей", "alexis@example.gr", "K4"}});
    struct FindCase {
        const char* text;
        std::vector<const char*> products;
    };
    const FindCase cases[] = {
        {"quill", {"P1", "P3"}}, {"éLISE", {"P1"}}, {"šIMÁK", {"P2"}},
        {"qz-", {"P2"}},         {"example", {"P1", "P2", "P3", "P4"}}, {"nobody", {}},
        {"ΑΛΈΞΗΣ", {"P4"}},      {"алексей", {"P4"}},  // the final sigma folds as Σ does
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> products;
        for (const TRegistrationValues& r : FindRegistrations(records, c.text)) products.push_back(r[rfProductID]);
        EXPECT_EQ(products, std::vector<std::string>(c.products.begin(), c.products.end()));
    }
}

}  // namespace
