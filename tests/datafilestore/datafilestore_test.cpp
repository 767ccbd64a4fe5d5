// The data file as a store: what it tells on its way, the lock that makes a second store
// read-only, a close that fails and is tried again, and the move to another file that a
// save elsewhere makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/textfiles.h"
#include "store/datafilestore.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

const std::string kHeader = "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n";
const std::string kAnn = "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n";
const std::string kBob = "P2\tInk\tBob\tBrown\tbob@example.com\tK2\r\n";

class DataFileStore : public ::testing::Test {
protected:
    void TearDown() override { FileFaults() = {}; }

    std::string File(const char* name) const { return (folder.Path() / name).string(); }
    // A store on `fileName` whose notices are recorded.
    std::unique_ptr<TDataFileStore> Store(const std::string& fileName) {
        auto store = std::make_unique<TDataFileStore>(fileName);
        TStoreNotices notices;
        notices.ReadOnly = [this](const AnsiString& reason) { readOnly.push_back(reason); };
        notices.Warning = [this](const AnsiString& text) { warnings.push_back(text); };
        store->SetNotices(std::move(notices));
        return store;
    }
    static void Append(TdxMemData& table, const char* productId) {
        table.Append();
        table.FieldByName("ProductID")->SetAsString(productId);
        table.Post();
    }

    TempFolder folder;
    std::vector<std::string> readOnly, warnings;
};

TEST_F(DataFileStore, ASecondStoreOnTheFileIsReadOnlyAndWritesNothing) {
    WriteBytes(File("Quillmar.DAT"), kHeader + kAnn);
    auto first = Store(File("Quillmar.DAT"));
    TRegistrationTable firstTable;
    first->Open(*firstTable.Table);
    EXPECT_FALSE(first->ReadOnly());
    EXPECT_NE(first->AsFile(), nullptr);

    auto second = Store(File("Quillmar.DAT"));
    TRegistrationTable secondTable;
    second->Open(*secondTable.Table);
    EXPECT_TRUE(second->ReadOnly());
    ASSERT_EQ(readOnly.size(), 1u);
    EXPECT_NE(readOnly[0].find("is open in another Quillmar window"), std::string::npos) << readOnly[0];
    // It shows the records nonetheless, and cannot be changed.
    EXPECT_EQ(secondTable.Table->RecordCount(), 1);
    EXPECT_TRUE(secondTable.Table->ReadOnly());
    EXPECT_NE(ErrorOf([&] { second->MoveToFile(File("Other.DAT")); }), "");

    Append(*firstTable.Table, "P2");
    second->Close(*secondTable.Table);
    EXPECT_EQ(ReadBytes(File("Quillmar.DAT")), kHeader + kAnn);
    first->Close(*firstTable.Table);
    EXPECT_EQ(ReadBytes(File("Quillmar.DAT")), kHeader + kAnn + "P2\t\t\t\t\t\r\n");
    EXPECT_FALSE(fs::exists(File("Other.DAT")));
}

TEST_F(DataFileStore, AFailedCloseKeepsTheTableAndTellsWhyUntilATryWorks) {
    WriteBytes(File("Quillmar.DAT"), kHeader + kAnn);
    auto store = Store(File("Quillmar.DAT"));
    TRegistrationTable table;
    store->Open(*table.Table);
    Append(*table.Table, "P2");

    FileFaults().Write = [](size_t) { return false; };
    const std::string why = ErrorOf([&] { store->Close(*table.Table); });
    EXPECT_NE(why, "");
    EXPECT_EQ(ReadBytes(File("Quillmar.DAT")), kHeader + kAnn);
    EXPECT_EQ(table.Table->RecordCount(), 2);

    FileFaults() = {};
    store->Close(*table.Table);
    EXPECT_EQ(ReadBytes(File("Quillmar.DAT")), kHeader + kAnn + "P2\t\t\t\t\t\r\n");
}

// The save elsewhere after a close failed: the next close writes the other file, under its
// lock, and leaves the first one as it was.
TEST_F(DataFileStore, MoveToFileSendsTheNextCloseToTheOtherFile) {
    struct Case {
        const char* name;
        std::string start;     // the file at start
        bool backupRefused;    // the file read in part could not be kept under a backup name
        bool otherHeld;        // another store holds the other file
        bool sameFileByLink;   // the other name is a link to the first file
    };
    const std::string cut = kHeader + kAnn + "X\tX\tX\tX\tX\tX\t\tX\r\n" + kBob;
    for (const Case& c : {Case{"plain", kHeader + kAnn, false, false, false},
                          Case{"file read in part and not yet kept", cut, true, false, false},
                          Case{"other file held elsewhere", kHeader + kAnn, false, true, false},
                          Case{"another name of the same file", kHeader + kAnn, false, false, true}}) {
        SCOPED_TRACE(c.name);
        TempFolder here;
        const std::string first = (here.Path() / "Quillmar.DAT").string();
        const std::string other = (here.Path() / "Elsewhere.DAT").string();
        WriteBytes(first, c.start);
        if (c.sameFileByLink) fs::create_symlink(first, other);
        std::unique_ptr<TDataFileStore> holder;
        TRegistrationTable holderTable;
        if (c.otherHeld) {
            WriteBytes(other, kHeader);
            holder = Store(other);
            holder->Open(*holderTable.Table);
        }

        FileFaults().Create = [&](const std::string& path) {
            return !(c.backupRefused && path.find(".bak") != std::string::npos);
        };
        auto store = Store(first);
        TRegistrationTable table;
        store->Open(*table.Table);
        Append(*table.Table, "P9");
        const std::string written = kHeader + kAnn + "P9\t\t\t\t\t\r\n";

        if (c.otherHeld) {
            EXPECT_NE(ErrorOf([&] { store->MoveToFile(other); }).find("is open in another Quillmar window"),
                      std::string::npos);
            // The store stays on its file.
            EXPECT_EQ(store->FileName(), first);
            continue;
        }
        store->MoveToFile(other);
        store->Close(*table.Table);
        EXPECT_EQ(ReadBytes(other), written);
        if (!c.sameFileByLink) {
            EXPECT_EQ(ReadBytes(first), c.start);
        }
        // Nothing was written over the file read in part: the close asked for no backup.
        EXPECT_FALSE(fs::exists(first + ".bak"));
        EXPECT_EQ(store->BackupFileName(), "");
        FileFaults() = {};
    }
}

TEST_F(DataFileStore, AFileReadInPartIsKeptBeforeTheCloseWritesOverIt) {
    const std::string tooLong = "P1\tQuill\tAnn\tAdams\tann@example.com\t" + std::string(30, 'K') + "\r\n";
    WriteBytes(File("Quillmar.DAT"), kHeader + tooLong);
    auto store = Store(File("Quillmar.DAT"));
    TRegistrationTable table;
    store->Open(*table.Table);
    EXPECT_EQ(store->BackupFileName(), File("Quillmar.DAT") + ".bak");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("RegKey values longer than 20 characters were cut (record 1)"), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find(File("Quillmar.DAT.bak")), std::string::npos) << warnings[0];

    store->Close(*table.Table);
    EXPECT_EQ(ReadBytes(File("Quillmar.DAT.bak")), kHeader + tooLong);
    EXPECT_EQ(ReadBytes(File("Quillmar.DAT")), kHeader + "P1\tQuill\tAnn\tAdams\tann@example.com\t" +
                                                   std::string(20, 'K') + "\r\n");
}

// The reading stops at a NUL byte, as the loader's rule has it; the file is then a file
// read in part like any other: kept before a close writes over it, and told where.
TEST_F(DataFileStore, ANulByteThatEndsTheReadingKeepsTheFileAndTellsTheLine) {
    std::string tenRecords = kHeader;
    for (int i = 1; i <= 10; ++i) tenRecords += "P" + std::to_string(i) + "\tQuill\tAnn\tAdams\ta@example.com\tK\r\n";
    struct Case {
        const char* what;
        size_t at;  // where the NUL goes
        int line;
        int loaded;
    };
    const size_t record3 = tenRecords.find("P3\t");
    const Case cases[] = {
        {"in record 3", record3 + 4, 4, 3},
        {"at the start of record 3", record3, 4, 2},
        {"in the header line", 3, 1, 0},
        {"as the first byte", 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        warnings.clear();
        fs::remove_all(folder.Path());
        fs::create_directories(folder.Path());
        const std::string bytes = tenRecords.substr(0, c.at) + '\0' + tenRecords.substr(c.at);
        WriteBytes(File("Quillmar.DAT"), bytes);
        auto store = Store(File("Quillmar.DAT"));
        TRegistrationTable table;
        store->Open(*table.Table);
        EXPECT_EQ(table.Table->RecordCount(), c.loaded);
        EXPECT_EQ(store->BackupFileName(), File("Quillmar.DAT") + ".bak");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("a NUL byte in line " + std::to_string(c.line) + " ended the reading"),
                  std::string::npos)
            << warnings[0];
        store->Close(*table.Table);
        EXPECT_EQ(ReadBytes(File("Quillmar.DAT.bak")), bytes);
    }
}

}  // namespace

TEST_F(DataFileStore, TheFirstSaveThatTurnsAUtf8TablesFileIntoUtf8SaysSoOnce) {
    const std::string file = File("Quillmar.DAT");
    WriteBytes(file, kHeader + kAnn);
    TRegistrationTable ann;
    ann.Table->Close();
    ann.Table->SetCodePage(cpUtf8);
    ann.Table->Open();
    auto store = Store(file);
    store->Open(*ann.Table);
    // Every value fits Windows-1252: the file stays as it was, without a word.
    store->Close(*ann.Table);
    EXPECT_EQ(ReadBytes(file), kHeader + kAnn);
    EXPECT_TRUE(warnings.empty());
    ann.Table->Append();
    ann.Table->FieldByName("Surname")->SetAsString("张伟");
    ann.Table->Post();
    store->Close(*ann.Table);
    EXPECT_EQ(ReadBytes(file), "\xEF\xBB\xBF" + kHeader + kAnn + "\t\t\t张伟\t\t\r\n");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("versions of Quillmar before this one will misread it"), std::string::npos);
    store->Close(*ann.Table);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(DataFileStore, TheOrdersColumnsAreWrittenWhenTheFileHadThemOrARecordHoldsAValue) {
    const std::string file = File("Quillmar.DAT");
    const std::string orderHeader = "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\tOrderID\t"
                                    "OrderDate\tProcessor\tQuantityLine\tStatus\tNote\r\n";
    // A file loaded and closed unchanged keeps its bytes: one of the six columns alone, in
    // Windows-1252 or UTF-8, and one with the order's columns, empty or not.
    const std::string unchanged[] = {
        kHeader + kAnn + "P3\tQuill\tRen\xE9\tM\xFCller\trene@example.com\tK3\r\n",
        "\xEF\xBB\xBF" + kHeader + kAnn + "P3\tQuill\tJi\xC5\x99\xC3\xAD\tDvo\xC5\x99\xC3\xA1k\tjiri@example.cz\tK3\r\n",
        orderHeader + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\t\t\t\t\t\t\r\n",
        orderHeader + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\ttxn_01\t2026-12-17\tpaddle\t1 of 3\tactive\t\r\n",
    };
    for (const std::string& bytes : unchanged) {
        SCOPED_TRACE(bytes);
        WriteBytes(file, bytes);
        TRegistrationTable table;
        auto store = Store(file);
        store->Open(*table.Table);
        EXPECT_TRUE(warnings.empty());
        store->Close(*table.Table);
        EXPECT_EQ(ReadBytes(file), bytes);
    }

    // A value in one of the order's fields brings their columns into a file of the six.
    WriteBytes(file, kHeader + kAnn + kBob);
    {
        TRegistrationTable table;
        auto store = Store(file);
        store->Open(*table.Table);
        table.Table->First();
        table.Table->Edit();
        table.Table->FieldByName("Status")->SetAsString("refunded");
        table.Table->Post();
        store->Close(*table.Table);
    }
    const std::string withOrders = orderHeader + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\t\t\t\t\trefunded\t\r\n" +
                                   "P2\tInk\tBob\tBrown\tbob@example.com\tK2\t\t\t\t\t\t\r\n";
    EXPECT_EQ(ReadBytes(file), withOrders);
    {
        TRegistrationTable table;
        auto store = Store(file);
        store->Open(*table.Table);
        EXPECT_EQ(table.Table->FieldByName("Status")->AsString(), "refunded");
        // The columns stay once the file has them, also when no value needs them any more.
        table.Table->Edit();
        table.Table->FieldByName("Status")->Clear();
        table.Table->Post();
        store->Close(*table.Table);
        EXPECT_EQ(ReadBytes(file), orderHeader + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\t\t\t\t\t\t\r\n" +
                                       "P2\tInk\tBob\tBrown\tbob@example.com\tK2\t\t\t\t\t\t\r\n");
    }

    // A table of the six fields alone, as versions before the order's fields read the file:
    // empty order columns lose nothing, a filled one is told as left out.
    for (const auto& [bytes, leftOut] : {std::pair{ReadBytes(file), false}, std::pair{withOrders, true}}) {
        TdxMemData older(nullptr);
        for (const TRegistrationFieldDef& def : kRegistrationFields) {
            if (&def - kRegistrationFields >= kOrderFieldsFrom) break;
            auto* field = new TStringField(&older);
            field->SetFieldName(def.Name);
            field->SetSize(def.Size);
            field->SetDataSet(&older);
        }
        older.SetActive(true);
        TdxLoadReport report;
        WriteBytes(file, bytes);
        older.LoadFromDelimitedFile(file, report);
        EXPECT_EQ(older.RecordCount(), 2);
        EXPECT_EQ(report.Empty(), !leftOut);
        if (leftOut) {
            ASSERT_EQ(report.UnmatchedColumns.size(), 1u);
            EXPECT_EQ(report.UnmatchedColumns[0].Name, "Status");
        }
    }
}
