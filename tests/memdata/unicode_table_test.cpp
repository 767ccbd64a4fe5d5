// A table that holds its text as UTF-8: field sizes count characters, values are never cut
// inside a character, case-insensitive comparison, sorting and locating fold by Unicode
// case folding, and the data file is Windows-1252 while every value fits it, otherwise
// UTF-8 after a byte-order mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/ansistring.h"
#include "tests/memdata/registration_fixture.h"
#include "tests/support.h"

namespace {

const std::vector<std::string> kNames = {"Jiří Dvořák", "Łukasz", "Çağlar", "Αλέξης", "Алексей", "张伟"};

class Utf8Table : public RegistrationTable {
protected:
    Utf8Table() {
        table->SetCodePage(cpUtf8);
        table->Open();
    }

    void AppendNames(const std::vector<std::string>& surnames) {
        for (size_t i = 0; i < surnames.size(); ++i) {
            table->Append();
            ProductID->SetAsString("P" + std::to_string(i + 1));
            Surname->SetAsString(surnames[i]);
            table->Post();
        }
    }

    std::vector<std::string> Surnames() {
        std::vector<std::string> out;
        for (table->First(); !table->Eof(); table->Next()) out.push_back(Surname->AsString());
        return out;
    }

    TempFolder folder;
    std::string file = (folder.Path() / "Quillmar.DAT").string();
};

}  // namespace

TEST_F(Utf8Table, SlotsHoldFourBytesACharacterAndTheCodePageIsSetOnlyWhileClosed) {
    EXPECT_EQ(Surname->DataSize(), 101);
    EXPECT_EQ(EmailAddress->DataSize(), 1021);
    // RecId 4, then 61 + 101 * 3 + 1021 + 81 data bytes and one has-value byte each.
    EXPECT_EQ(Probe::RecordSize(*table), 5 + 62 + 102 * 3 + 1022 + 82);
    EXPECT_EQ(ErrorOf([&] { table->SetCodePage(cpWindows1252); }),
              "dxMemData1: Cannot perform this operation on an open dataset");
    table->Close();
    table->SetCodePage(cpWindows1252);
    table->Open();
    EXPECT_EQ(Probe::RecordSize(*table), 382);  // the Windows-1252 layout, as before
}

TEST_F(Utf8Table, KeepsEveryScriptAndCutsValuesByCharactersNeverInsideOne) {
    AppendNames(kNames);
    EXPECT_EQ(Surnames(), kNames);
    table->Append();
    // 15 characters of ProductID: the sixteenth and later are dropped whole.
    ProductID->SetAsString("张伟张伟张伟张伟张伟张伟张伟张伟");
    EXPECT_EQ(ProductID->AsString(), "张伟张伟张伟张伟张伟张伟张伟张");
    ProductID->SetAsString("Jiří Dvořák Jiří Dvořák");
    EXPECT_EQ(ProductID->AsString(), "Jiří Dvořák Jiř");
    ProductID->SetAsString("\xF0\x9F\x98\x80 emoji");
    EXPECT_EQ(ProductID->AsString(), "\xF0\x9F\x98\x80 emoji");
    table->Post();
}

TEST_F(Utf8Table, SortsAndLocatesIgnoringCaseByUnicodeCaseFolding) {
    AppendNames({"łukasz", "ALEXEY", "Алексей", "αλέξης", "ÇAĞLAR", "dvořák", "ΑΛΈΞΗΣ", "ŁUKASZ", "алексей"});
    table->SetSortOptions({soCaseInsensitive});
    table->SetSortedField("Surname");
    std::vector<std::string> folded;
    for (const std::string& s : Surnames()) folded.push_back(FoldUtf8(s));
    EXPECT_TRUE(std::is_sorted(folded.begin(), folded.end())) << ::testing::PrintToString(Surnames());
    EXPECT_EQ(folded.front(), "alexey");
    EXPECT_EQ(folded.back(), "алексей");

    // On the sort field (a bisection) and off it (a scan), whole and partial keys.
    for (const bool sorted : {true, false}) {
        SCOPED_TRACE(sorted ? "sorted" : "scanned");
        if (!sorted) table->SetSortedField("");
        EXPECT_TRUE(table->Locate("Surname", Variant("DVOŘÁK"), {loCaseInsensitive}));
        EXPECT_EQ(Surname->AsString(), "dvořák");
        EXPECT_TRUE(table->Locate("Surname", Variant("çağ"), {loCaseInsensitive, loPartialKey}));
        EXPECT_EQ(Surname->AsString(), "ÇAĞLAR");
    }
    // The scan matches only an equal text; accents count. (On the sort field a located key
    // with options stands at its nearest record, found or not.)
    EXPECT_FALSE(table->Locate("Surname", Variant("DVORAK"), {loCaseInsensitive}));
    // Without the option the sorted field's bisection finds the identical spelling.
    table->SetSortedField("Surname");
    EXPECT_TRUE(table->Locate("Surname", Variant("ŁUKASZ"), {}));
    EXPECT_EQ(Surname->AsString(), "ŁUKASZ");
    EXPECT_EQ(table->Lookup("Surname", Variant("Алексей"), "ProductID").AsString(), "P3");
    // A key of more characters than the field holds matches nothing; 25 Chinese characters fit.
    std::string han;
    for (int i = 0; i < 25; ++i) han += "张";
    table->Append();
    Surname->SetAsString(han);
    table->Post();
    EXPECT_TRUE(table->Locate("Surname", Variant(han), {}));
    EXPECT_FALSE(table->Locate("Surname", Variant(han + "张"), {loCaseInsensitive, loPartialKey}));
}

TEST_F(Utf8Table, WritesWindows1252WhileEveryValueFitsItByteForByteAsAWindows1252Table) {
    // A file made by a Windows-1252 table, with letters of that code page.
    const std::string cp1252 =
        "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n"
        "P1\tQuill\tJos\xE9\tM\xFCller\tjose@example.com\tK1\r\n"
        "P2\t\t\xC5sa\t\x8A" "e\x9A" "a\t\t\r\n";
    WriteBytes(file, cp1252);
    table->LoadFromDelimitedFile(file);
    EXPECT_FALSE(table->LastFileUtf8());
    table->First();
    EXPECT_EQ(Surname->AsString(), "Müller");
    table->Next();
    EXPECT_EQ(Surname->AsString(), "Šeša");
    table->SaveToDelimitedFile(file);
    EXPECT_EQ(ReadBytes(file), cp1252);
    EXPECT_FALSE(table->LastFileUtf8());

    // One name that Windows-1252 cannot hold: the whole file becomes UTF-8 with its mark,
    // and reads back as it was.
    table->Append();
    ProductID->SetAsString("P3");
    Surname->SetAsString("张伟");
    table->Post();
    table->SaveToDelimitedFile(file);
    EXPECT_TRUE(table->LastFileUtf8());
    const std::string utf8 = ReadBytes(file);
    EXPECT_EQ(utf8, "\xEF\xBB\xBF" + Cp1252ToUtf8(cp1252) + "P3\t\t\t张伟\t\t\r\n");
    table->Close();
    table->Open();
    table->LoadFromDelimitedFile(file);
    EXPECT_TRUE(table->LastFileUtf8());
    EXPECT_EQ(Surnames(), (std::vector<std::string>{"Müller", "Šeša", "张伟"}));
    table->SaveToDelimitedFile(file);
    EXPECT_EQ(ReadBytes(file), utf8);
}

TEST_F(Utf8Table, LoadsEveryScriptThroughBothLoadPathsCuttingByCharacters) {
    std::string lines = "\xEF\xBB\xBFSurname\tRegKey\r\n";
    for (const std::string& name : kNames) lines += name + "\t" + name + name + name + "\r\n";
    WriteBytes(file, lines);
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked ? "through the framework" : "stored directly");
        // A text hook makes the load go through each field's SetText.
        if (hooked) Surname->SetOnSetText([](TField* f, const AnsiString& text) { f->SetAsString(text); });
        TdxLoadReport report;
        table->LoadFromDelimitedFile(file, report);
        EXPECT_EQ(Surnames(), kNames);
        // RegKey holds 20 characters: "Jiří Dvořák" three times (33) and "Алексей" three
        // times (21) are cut there, and counted as cut; the others fit.
        table->First();
        EXPECT_EQ(RegKey->AsString(), "Jiří DvořákJiří Dvoř");
        ASSERT_EQ(report.CutValues.size(), 1u);
        EXPECT_EQ(report.CutValues[0].Count, 2);
    }
}

TEST_F(Utf8Table, CountsTheLineLimitInCharacters) {
    // Every field full of three-byte characters: 354 characters after the first delimiter,
    // 1054 bytes. Counted in bytes the save would refuse the line and the load cut it.
    const auto han = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "张";
        return text;
    };
    table->Append();
    for (TStringField* field : {ProductID, ProductName, FirstName, Surname, EmailAddress, RegKey})
        field->SetAsString(han(field->Size()));
    table->Post();
    table->SaveToDelimitedFile(file);
    TdxLoadReport report;
    table->LoadFromDelimitedFile(file, report);
    EXPECT_TRUE(report.Empty());
    table->First();
    for (TStringField* field : {ProductID, ProductName, FirstName, Surname, EmailAddress, RegKey})
        EXPECT_EQ(field->AsString(), han(field->Size())) << field->FieldName();
}

TEST_F(Utf8Table, AStoredRecordSearchReadsTheWholeValueNotSizeBytes) {
    // 25 characters, 49 bytes: the "x" at the end lies past the field's size in bytes.
    std::string name;
    for (int i = 0; i < 24; ++i) name += "ž";
    name += "x";
    AppendNames({name});
    std::vector<std::string> held;
    table->SetOnFilterRecord([](TDataSet*, bool&) {}, [&](const TdxStoredRecord& record) {
        if (record.Holds(Surname, TFoldedSearch("x"))) held.push_back("one");
        if (record.AnyHolds({Surname}, TFoldedSearch("X"))) held.push_back("any");
        return true;
    });
    EXPECT_EQ(held, (std::vector<std::string>{"one", "any"}));
}

TEST_F(Utf8Table, ConvertsEachValueOfAWindows1252FileThroughBothLoadPathsAsTheWholeFile) {
    // Every byte past ASCII, in values longer and shorter than their fields: the stored
    // values are the UTF-8 of the file's values cut after Size characters, and the cuts
    // are counted in characters.
    std::string high;
    for (int b = 0x80; b < 0x100; ++b) high += static_cast<char>(b);
    std::string cp1252 = "Surname\tRegKey\tProductID\r\n";
    std::vector<std::string> surnames, keys;
    for (size_t at = 0; at < high.size(); at += 20) {
        const std::string part = high.substr(at, 30);  // up to 30 characters: Surname holds 25
        cp1252 += part + "\t" + part.substr(0, 20) + "\tP\r\n";
        surnames.push_back(Cp1252ToUtf8(part.substr(0, 25)));
        keys.push_back(Cp1252ToUtf8(part.substr(0, 20)));
    }
    WriteBytes(file, cp1252);
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked ? "through the framework" : "stored directly");
        if (hooked) Surname->SetOnSetText([](TField* f, const AnsiString& text) { f->SetAsString(text); });
        TdxLoadReport report;
        table->LoadFromDelimitedFile(file, report);
        EXPECT_FALSE(table->LastFileUtf8());
        EXPECT_EQ(Surnames(), surnames);
        std::vector<std::string> read;
        for (table->First(); !table->Eof(); table->Next()) read.push_back(RegKey->AsString());
        EXPECT_EQ(read, keys);
        ASSERT_EQ(report.CutValues.size(), 1u);
        EXPECT_EQ(report.CutValues[0].Name, "Surname");
        EXPECT_EQ(report.CutValues[0].Count, 6);  // the parts of more than 25 characters
        table->SaveToDelimitedFile(file);
        // Every value fits Windows-1252: the file is written back in it, cut as loaded.
        std::string expected = "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n";
        std::string cut;
        for (size_t i = 0; i < surnames.size(); ++i) {
            ASSERT_TRUE(Utf8ToCp1252("P\t\t\t" + surnames[i] + "\t\t" + keys[i] + "\r\n", cut));
            expected += cut;
        }
        EXPECT_EQ(ReadBytes(file), expected);
        WriteBytes(file, cp1252);
    }
}

TEST(Utf8TableSave, TurningToUtf8InsideALineStillCountsTheLineLimitFromItsFirstDelimiter) {
    // Letters past ASCII before the turn move every later byte of the UTF-8 text: the limit
    // of 1000 characters after a line's first delimiter must be counted where it begins.
    TComponent owner(nullptr);
    auto* table = new TdxMemData(&owner);
    table->SetCodePage(cpUtf8);
    for (const auto& [name, size] : {std::pair{"A", 20}, std::pair{"B", 1000}, std::pair{"C", 10}}) {
        auto* field = new TStringField(&owner);
        field->SetFieldName(name);
        field->SetSize(size);
        field->SetDataSet(table);
    }
    table->Open();
    const auto append = [&](const std::string& a, const std::string& b, const std::string& c) {
        table->Append();
        table->FieldByName("A")->SetAsString(a);
        table->FieldByName("B")->SetAsString(b);
        table->FieldByName("C")->SetAsString(c);
        table->Post();
    };
    std::string e998;
    for (int i = 0; i < 998; ++i) e998 += "é";
    append("éééééééééé", "é", "é");
    // 998 + a delimiter + one character: 1000 characters after the first delimiter.
    append("éééééééééé", e998, "张");
    TempFolder folder;
    const std::string file = (folder.Path() / "Quillmar.DAT").string();
    table->SaveToDelimitedFile(file);
    EXPECT_TRUE(table->LastFileUtf8());
    EXPECT_EQ(ReadBytes(file), "\xEF\xBB\xBF" "A\tB\tC\r\néééééééééé\té\té\r\néééééééééé\t" + e998 + "\t张\r\n");
    // One character more is refused, in either form.
    for (const char* c : {"张张", "éé"}) {
        table->Last();
        table->Edit();
        table->FieldByName("C")->SetAsString(c);
        table->Post();
        EXPECT_EQ(ErrorOf([&] { table->SaveToDelimitedFile(file); }),
                  "Field 'C' of record 2 makes its line too long to be read back and cannot be saved");
    }
}
