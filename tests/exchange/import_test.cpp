// Import of CSV and TAB-delimited files into a registration table: encodings, header
// names, refused rows with their reasons, duplicates, and the export read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exchange/export.h"
#include "exchange/import.h"
#include "memdata/dxmdaset.h"

namespace {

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
        {"Serial,Amount,Email,Order,Product Code,Currency", {"v5", "", "", "", "v3", "v1"}},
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
        EXPECT_EQ(plan.Added[0][rfFirstName], "Zo\xEB \x80");
        EXPECT_EQ(plan.Added[0][rfEmailAddress], "zoe@example.com");
        EXPECT_TRUE(plan.Refused.empty());
    }
}

TEST_F(ImportTest, RefusesRowsTheDataFileCannotHoldWithLineAndReason) {
    const std::string file =
        "Email,First Name,Product ID,Notes\r\n"                          // 1
        "ok@example.com,Ann,P1,\"ignored, with \"\"quotes\"\" and\r\na break\"\r\n"  // 2-3
        "a@example.com,\"Two\r\nlines\",P1,\r\n"                            // 4-5
        "b@example.com,\"Tab\there\",P1,\r\n"                               // 6
        "c@example.com,Chinese \xE4\xB8\xAD,P1,\r\n"                        // 7
        "d@example.com,Ann,P12345678901234567,\r\n"                          // 8
        "e@example.com,Ann,P1,,extra\r\n"                                    // 9
        "f@example.com,An\"n,P1,\r\n"                                        // 10
        ",,,note only\r\n"                                                   // 11
        ",,,\r\n"                                                            // 12: passed over
        "\r\n"                                                               // 13: passed over
        "g@example.com,\"Open,P1\r\n";                                      // 14
    const TImportPlan plan = Plan(file);
    ASSERT_EQ(plan.Added.size(), 1u);
    EXPECT_EQ(plan.Added[0][rfFirstName], "Ann");
    std::vector<std::pair<int, std::string>> refused;
    for (const TImportRefusal& r : plan.Refused) refused.emplace_back(r.Line, r.Reason);
    EXPECT_THAT(refused, ::testing::ElementsAre(
                             std::pair{4, std::string("FirstName holds a line break")},
                             std::pair{6, std::string("FirstName holds a TAB")},
                             std::pair{7, std::string("FirstName holds U+4E2D, which Windows-1252 cannot hold")},
                             std::pair{8, std::string("ProductID is longer than 15 characters")},
                             std::pair{9, std::string("more values than the header line has names")},
                             std::pair{10, std::string("a quote inside a value that is not quoted")},
                             std::pair{11, std::string("none of the registration's fields has a value")},
                             std::pair{14, std::string("a quoted value is not closed before the end of the file")}));
    EXPECT_EQ(plan.Summary(2),
              "added 1, duplicates 0, refused 8: line 4: FirstName holds a line break; line 6: FirstName holds a "
              "TAB; and 6 more");
}

TEST_F(ImportTest, ARowEqualToAStoredOrEarlierOneInProductEmailAndKeyIsADuplicate) {
    Store({"P1", "Quill", "Ann", "Adams", "Ann@Example.com", "K1"});
    const TImportPlan plan = Plan(
        "Product ID,First Name,Email,Key\r\n"
        "P1,Annie,ann@EXAMPLE.com,K1\r\n"   // stored, other case and first name
        "P1,Ann,ann@example.com,K2\r\n"     // another key
        "P2,Ann,ann@example.com,K1\r\n"     // another product
        "P1,Ann,ann@example.com,K2\r\n"     // the same as two lines up
        "p1,Ann,ann@example.com,K1\r\n");   // the product id is compared exactly
    EXPECT_EQ(plan.Duplicates, 2);
    ASSERT_EQ(plan.Added.size(), 3u);
    EXPECT_EQ(plan.Added[0][rfRegKey], "K2");
    EXPECT_EQ(plan.Added[1][rfProductID], "P2");
    EXPECT_EQ(plan.Added[2][rfProductID], "p1");
    EXPECT_EQ(plan.Summary(), "added 3, duplicates 2, refused 0");
    EXPECT_EQ(table.RecordCount(), 1) << "planning adds nothing";
}

TEST_F(ImportTest, AFileWithoutAUsableHeaderIsNotImported) {
    for (const char* bytes : {"", "Amount,Currency\r\n1,EUR\r\n", "\"Email,Name\r\n"}) {
        SCOPED_TRACE(bytes);
        EXPECT_THROW(Plan(bytes), EImportError);
    }
}

TEST_F(ImportTest, TheExportOfATableReadsBackAsTheSameRegistrations) {
    const std::vector<TRegistrationValues> stored = {
        {"P1", "Quill \x80 Pro", "Ren\xE9", "M\xFCller-\x8A", "rene@example.com", "K-1"},
        {"P2", "Quill, \"Lite\"", "\xC6sa", "\xD8stergaard", "aesa@example.com", ""},
        {"", "", "", "", "", ""},
    };
    records.Add(stored);
    for (char delimiter : {',', '\t'}) {
        SCOPED_TRACE(delimiter == ',' ? "CSV" : "TAB");
        const std::string text = RegistrationsAsDelimitedText(AllRegistrations(records), delimiter);
        EXPECT_EQ(text.substr(0, 54), delimiter == ',' ? "ProductID,ProductName,FirstName,Surname,EmailAddress,R"
                                                      : "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tR");
        TdxMemData other(nullptr);
        AddRegistrationFields(other);
        other.SetActive(true);
        TMemDataRegistrations otherRecords(other);
        const TImportPlan plan = PlanImport(text, otherRecords);
        EXPECT_TRUE(plan.Refused.empty());
        // The all-empty registration is an empty row of the file and is passed over.
        EXPECT_EQ(plan.Added, std::vector<TRegistrationValues>(stored.begin(), stored.begin() + 2));
    }
}

TEST(RegistrationSearch, FindsTextInAnyFieldIgnoringCaseOfWindows1252Letters) {
    TdxMemData table(nullptr);
    AddRegistrationFields(table);
    table.SetActive(true);
    TMemDataRegistrations records(table);
    records.Add({{"P1", "Quill", "\xC9lise", "Adams", "elise@example.com", "K1"},
                 {"P2", "Ink", "Bob", "\x8Aim\xE1k", "bob@example.com", "QZ-9"},
                 {"P3", "Quill Pro", "Cy", "Doe", "cy@example.com", "K3"}});
    struct FindCase {
        const char* text;
        std::vector<const char*> products;
    };
    const FindCase cases[] = {
        {"quill", {"P1", "P3"}}, {"\xE9LISE", {"P1"}}, {"\x9A" "IM\xC1K", {"P2"}},
        {"qz-", {"P2"}},         {"example", {"P1", "P2", "P3"}}, {"nobody", {}},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> products;
        for (const TRegistrationValues& r : FindRegistrations(records, c.text)) products.push_back(r[rfProductID]);
        EXPECT_EQ(products, std::vector<std::string>(c.products.begin(), c.products.end()));
    }
}

}  // namespace
