// Indexes: orders kept beside the physical order, followed by navigation, record numbers,
// bookmarks, Locate and the filter, and kept current by every change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dataset/datasource.h"
#include "tests/memdata/registration_fixture.h"

namespace {

using Texts = std::vector<std::string>;

class IndexedTable : public RegistrationTable {
protected:
    IndexedTable() {
        Count = new TIntegerField(&owner);
        Count->SetFieldName("Count");
        Count->SetDataSet(table);
    }
    ~IndexedTable() override {
        link.SetDataSource(nullptr);
        std::remove(path.c_str());
    }

    void Add(const std::string& id, const std::string& surname, int count = 0) {
        table->Append();
        ProductID->SetAsString(id);
        Surname->SetAsString(surname);
        Count->SetAsInteger(count);
        table->Post();
    }

    // A window of several record buffers, as a grid keeps.
    void WatchWithBuffers(int buffers) {
        auto* source = new TDataSource(&owner);
        source->SetDataSet(table);
        link.SetDataSource(source);
        link.SetBufferCount(buffers);
    }

    // The product identifiers of the visible records as navigation meets them, with the
    // record numbers checked on the way.
    Texts Walk() {
        Texts out;
        int number = 0;
        for (table->First(); !table->Eof(); table->Next()) {
            EXPECT_EQ(table->RecNo(), ++number) << ProductID->AsString();
            out.push_back(ProductID->AsString());
        }
        Texts back;
        for (table->Last(); !table->Bof(); table->Prior()) back.insert(back.begin(), ProductID->AsString());
        EXPECT_EQ(back, out) << "backwards";
        return out;
    }

    std::string Saved() {
        table->SaveToDelimitedFile(path);
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The product identifiers in the saved file, in its order.
    Texts SavedProducts() {
        std::istringstream lines(Saved());
        std::string line;
        std::getline(lines, line);  // the header
        Texts out;
        while (std::getline(lines, line)) out.push_back(line.substr(0, line.find('\t')));
        return out;
    }

    TIntegerField* Count = nullptr;
    TDataLink link;
    // One file per process: the tests of this fixture run side by side under ctest.
    std::string path = ::testing::TempDir() + "indexes_test-" + std::to_string(::getpid()) + ".txt";
};

TEST_F(IndexedTable, AnActiveIndexOrdersNavigationWhileThePhysicalOrderStays) {
    table->Open();
    WatchWithBuffers(4);
    Add("p1", "Smith", 3);
    Add("p2", "adams", 1);
    Add("p3", "Brown", 2);
    Add("p4", "Adams", 2);
    table->AddIndex("BySurname", "Surname");
    table->AddIndex("ByCountDesc", {{"Count", {soDesc}}, {"Surname", {soCaseInsensitive}}});
    EXPECT_EQ(table->IndexNames(), (Texts{"BySurname", "ByCountDesc"}));
    EXPECT_EQ(Walk(), (Texts{"p1", "p2", "p3", "p4"}));  // no index active yet

    GoTo("p3");
    table->SetIndexName("BySurname");
    EXPECT_EQ(ProductID->AsString(), "p3") << "the current record stays current";
    EXPECT_EQ(table->RecNo(), 2);
    EXPECT_EQ(Walk(), (Texts{"p4", "p3", "p1", "p2"}));  // byte order: capitals first
    EXPECT_EQ(table->IndexFieldNames(), "Surname");
    EXPECT_EQ(SavedProducts(), (Texts{"p1", "p2", "p3", "p4"})) << "the file keeps the physical order";
    EXPECT_EQ(table->IndexName(), "BySurname") << "and the index stays active";

    table->SetIndexName("ByCountDesc");
    EXPECT_EQ(Walk(), (Texts{"p1", "p4", "p3", "p2"}));  // 3, then 2 (Adams, Brown), then 1

    table->SetRecNo(2);
    EXPECT_EQ(ProductID->AsString(), "p4");
    const TBookmark p4 = table->GetBookmark();
    table->SetRecNo(4);
    const TBookmark p2 = table->GetBookmark();
    EXPECT_LT(table->CompareBookmarks(p4, p2), 0) << "bookmarks compare in the active order";
    table->GotoBookmark(p4);
    EXPECT_EQ(table->RecNo(), 2);

    table->SetIndexName("");
    EXPECT_EQ(table->IndexName(), "");
    EXPECT_EQ(ProductID->AsString(), "p4");
    EXPECT_EQ(table->RecNo(), 4);
    EXPECT_EQ(Walk(), (Texts{"p1", "p2", "p3", "p4"}));
    EXPECT_LT(table->CompareBookmarks(p2, p4), 0);
}

TEST_F(IndexedTable, FieldsSortByTheirOptionsOrByTheCallersKeyAndTiesByEntry) {
    struct Case {
        const char* name;
        std::vector<TdxIndexField> fields;
        Texts order;
    };
    // A caller's key: the text reversed, so that "ba" sorts before "ab".
    const TdxSortKeyFunction reversed = [](std::string_view text) { return std::string(text.rbegin(), text.rend()); };
    const std::vector<Case> cases = {
        // Bytes: capitals first; equal texts (p3, p4) in entry order, also descending.
        {"ascending", {{"Surname"}}, {"p5", "p2", "p3", "p4", "p1", "p6"}},
        {"descending", {{"Surname", {soDesc}}}, {"p6", "p1", "p3", "p4", "p2", "p5"}},
        // ab, AB, Ab, Ab fold alike: entry order among them.
        {"case-insensitive", {{"Surname", {soCaseInsensitive}}}, {"p5", "p1", "p2", "p3", "p4", "p6"}},
        {"case-insensitive descending", {{"Surname", {soDesc, soCaseInsensitive}}}, {"p6", "p1", "p2", "p3", "p4", "p5"}},
        {"two fields", {{"Count"}, {"Surname", {soDesc}}}, {"p4", "p1", "p3", "p2", "p6", "p5"}},
        // Keys "ba", "BA", "bA", "bA", "", "ab".
        {"sort key", {{"Surname", {}, reversed}}, {"p5", "p2", "p6", "p3", "p4", "p1"}},
    };
    table->Open();
    Add("p1", "ab", 2);
    Add("p2", "AB", 2);  // equal to p1 without case
    Add("p3", "Ab", 2);
    Add("p4", "Ab", 1);  // equal to p3: entry order decides
    Add("p5", "", 9);
    Add("p6", "ba", 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table->AddIndex(c.name, c.fields);
        table->SetIndexName(c.name);
        EXPECT_EQ(Walk(), c.order);
    }
}

TEST_F(IndexedTable, AFoldedIndexOnAUtf8TableBuildsTheOrderItsChangesKeep) {
    // Built over the records, an index orders them as one that took them one by one.
    table->SetCodePage(cpUtf8);
    table->Open();
    const Texts surnames = {"straße", "STRASSE", "ärger", "Ärger", "ωmega", "Ωmega", "zebra", "", "Éclair",
                            "eclair", "Zebra", "strasse", "Straße"};
    for (const TdxSortOptions options : {TdxSortOptions{soCaseInsensitive}, TdxSortOptions{soCaseInsensitive, soDesc}}) {
        table->SetIndexName("");
        for (const std::string& name : table->IndexNames()) table->DeleteIndex(name);
        while (table->RecordCount() > 0) table->Delete();
        table->AddIndex("Kept", {{"Surname", options}});
        for (size_t i = 0; i < surnames.size(); ++i) Add("p" + std::to_string(i + 1), surnames[i]);
        table->AddIndex("Built", {{"Surname", options}});
        table->SetIndexName("Kept");
        const Texts kept = Walk();
        table->SetIndexName("Built");
        EXPECT_EQ(Walk(), kept);
        // The folded spellings of one name stand together, in entry order.
        const auto at = [&](const char* product) { return std::find(kept.begin(), kept.end(), product) - kept.begin(); };
        EXPECT_EQ(at("p2"), at("p1") + 1);
        EXPECT_EQ(at("p12"), at("p2") + 1);
        EXPECT_EQ(at("p13"), at("p12") + 1);
        EXPECT_EQ(at("p4"), at("p3") + 1);
    }
}

// A plain reference: the records' values, and the order an index of (Surname folded,
// Count descending) gives them.
struct Row {
    int32_t id;
    std::string product, surname;
    int count;
};

Texts ReferenceOrder(std::vector<Row> rows, int key) {
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        std::string x = a.surname, y = b.surname;
        for (char& c : x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : y) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (key == 0 && x != y) return x < y;
        if (key == 1 && a.count != b.count) return a.count > b.count;
        if (key == 2 && a.product != b.product) return a.product < b.product;
        return a.id < b.id;
    });
    Texts out;
    for (const Row& r : rows) out.push_back(r.product);
    return out;
}

TEST_F(IndexedTable, InsertsEditsAndDeletesKeepEveryIndexCurrent) {
    table->Open();
    WatchWithBuffers(3);
    table->AddIndex("Surname", {{"Surname", {soCaseInsensitive}}});
    table->AddIndex("Count", {{"Count", {soDesc}}});
    table->AddIndex("Product", "ProductID");
    const Texts names = {"Surname", "Count", "Product"};
    std::vector<Row> rows;  // in physical order
    std::mt19937 random(7);
    const Texts surnames = {"a", "B", "b", "c", "", "Ab"};
    int32_t lastId = 0;
    for (int step = 0; step < 400; ++step) {
        const int active = static_cast<int>(random() % 4) - 1;
        table->SetIndexName(active < 0 ? "" : names[static_cast<size_t>(active)]);
        const int what = static_cast<int>(random() % 10);
        const std::string surname = surnames[random() % surnames.size()];
        const int count = static_cast<int>(random() % 5);
        if (what < 5 || rows.empty()) {
            // A new record: at the end of the physical order under an index, at the
            // cursor otherwise.
            const std::string product = "p" + std::to_string(step);
            size_t at = rows.size();
            if (active < 0 && !rows.empty() && what % 2 == 0) {
                table->SetRecNo(static_cast<int>(random() % rows.size()) + 1);
                at = static_cast<size_t>(table->RecNo() - 1);
                table->Insert();
            } else {
                table->Append();
            }
            ProductID->SetAsString(product);
            Surname->SetAsString(surname);
            Count->SetAsInteger(count);
            table->Post();
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), Row{++lastId, product, surname, count});
        } else {
            table->SetRecNo(static_cast<int>(random() % rows.size()) + 1);
            const std::string product = ProductID->AsString();
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.product == product; });
            ASSERT_NE(row, rows.end());
            if (what < 8) {
                table->Edit();
                Surname->SetAsString(surname);
                Count->SetAsInteger(count);
                table->Post();
                row->surname = surname;
                row->count = count;
                EXPECT_EQ(ProductID->AsString(), product) << "the edited record stays current";
            } else {
                table->Delete();
                rows.erase(row);
            }
        }
        for (int key = 0; key < 3; ++key) {
            table->SetIndexName(names[static_cast<size_t>(key)]);
            ASSERT_EQ(Walk(), ReferenceOrder(rows, key)) << "step " << step << ", index " << names[static_cast<size_t>(key)];
        }
        table->SetIndexName("");
        Texts physical;
        for (const Row& r : rows) physical.push_back(r.product);
        ASSERT_EQ(Walk(), physical) << "step " << step;
    }
    EXPECT_EQ(SavedProducts().size(), rows.size());
}

TEST_F(IndexedTable, LocateBisectsTheActiveIndexAndFindsTheFirstMatchInItsOrder) {
    table->Open();
    Add("p1", "Smith", 3);
    Add("p2", "smith", 1);
    Add("p3", "Brown", 2);
    Add("p4", "Smith", 0);
    Add("p5", "Adams", 2);
    table->AddIndex("Count", {{"Count", {soDesc}}});
    table->AddIndex("Surname", {{"Surname", {soCaseInsensitive}}, {"Count"}});
    struct Case {
        const char* index;
        const char* field;
        Variant key;
        TLocateOptions options;
        bool found;
        const char* product;  // the record made current
    };
    const std::vector<Case> cases = {
        {"Surname", "Surname", Variant("Smith"), {}, true, "p4"},  // Smith 0 before Smith 3
        {"Surname", "Surname", Variant("smith"), {}, true, "p2"},  // the identical spelling
        {"Surname", "Surname", Variant("SMITH"), {}, false, nullptr},
        {"Surname", "Surname", Variant("Jones"), {}, false, nullptr},
        {"Surname", "Surname", Variant("SMITH"), {loCaseInsensitive}, true, "p4"},  // the scan: first in order
        {"Count", "Count", Variant(2), {}, true, "p3"},
        {"Count", "Count", Variant(7), {}, false, nullptr},
        {"Count", "Surname", Variant("Adams"), {}, true, "p5"},  // not the index's field: the scan
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.index) + " " + c.field + " " + c.key.AsString());
        table->SetIndexName(c.index);
        table->First();
        EXPECT_EQ(table->Locate(c.field, c.key, c.options), c.found);
        if (c.found) {
            EXPECT_EQ(ProductID->AsString(), c.product);
        }
    }
    table->SetIndexName("Surname");
    EXPECT_EQ(table->Lookup("Surname", Variant("Brown"), "ProductID").AsString(), "p3");
}

TEST_F(IndexedTable, TheFilterShowsItsRecordsInTheIndexOrder) {
    table->Open();
    WatchWithBuffers(3);
    Add("p1", "d", 1);
    Add("p2", "c", 2);
    Add("p3", "b", 1);
    Add("p4", "a", 2);
    table->AddIndex("Surname", "Surname");
    table->SetIndexName("Surname");
    table->SetOnFilterRecord([&](TDataSet*, bool& accept) { accept = Count->AsInteger() == 1; });
    EXPECT_EQ(Walk(), (Texts{"p3", "p1"}));
    table->SetIndexName("");
    EXPECT_EQ(Walk(), (Texts{"p1", "p3"}));
    table->SetIndexName("Surname");
    // A new visible record joins in its index place; a hidden one stays out of sight.
    Add("p5", "c", 1);
    Add("p6", "a", 2);
    EXPECT_EQ(Walk(), (Texts{"p3", "p5", "p1"}));
    GoTo("p5");
    table->Edit();
    Surname->SetAsString("z");
    table->Post();
    EXPECT_EQ(ProductID->AsString(), "p5");
    EXPECT_EQ(table->RecNo(), 3);
    EXPECT_EQ(Walk(), (Texts{"p3", "p1", "p5"}));
    EXPECT_EQ(SavedProducts(), (Texts{"p1", "p3", "p5"})) << "visible records, physical order";
}

TEST_F(IndexedTable, GoingToAHiddenRecordLeavesTheCursorAndRaisesNothing) {
    table->Open();
    Add("p1", "a", 1);
    Add("p2", "b", 2);
    table->Last();
    const TBookmark p2 = table->GetBookmark();
    // Some records stay visible: the cursor stays on its record.
    table->SetOnFilterRecord([&](TDataSet*, bool& accept) { accept = Count->AsInteger() == 1; });
    table->First();
    EXPECT_NO_THROW(table->GotoBookmark(p2));
    EXPECT_EQ(ProductID->AsString(), "p1");
    // None stay visible.
    table->SetOnFilterRecord([&](TDataSet*, bool& accept) { accept = false; });
    EXPECT_NO_THROW(table->GotoBookmark(p2));
    EXPECT_TRUE(table->IsEmpty());
    EXPECT_EQ(table->RecordCount(), 0);
}

TEST_F(IndexedTable, IndexesLiveWithTheTableAndRefuseWhatTheyCannotOrder) {
    auto* notes = new TMemoField(&owner);
    notes->SetFieldName("Notes");
    notes->SetDataSet(table);
    // Made while closed, built at open, active from the start.
    table->AddIndex("Surname", "Surname");
    table->SetIndexName("Surname");
    table->Open();
    Add("p1", "b");
    Add("p2", "a");
    EXPECT_EQ(Walk(), (Texts{"p2", "p1"}));
    EXPECT_EQ(table->IndexName(), "Surname");

    EXPECT_EQ(DatabaseErrorOf([&] { table->AddIndex("surname", "ProductID"); }), "dxMemData1: Index 'surname' already exists");
    EXPECT_EQ(DatabaseErrorOf([&] { table->SetIndexName("Nope"); }), "dxMemData1: Index 'Nope' not found");
    EXPECT_EQ(DatabaseErrorOf([&] { table->DeleteIndex("Nope"); }), "dxMemData1: Index 'Nope' not found");
    EXPECT_EQ(DatabaseErrorOf([&] { table->AddIndex("X", "Nope"); }), "dxMemData1: Field 'Nope' not found");
    EXPECT_EQ(DatabaseErrorOf([&] { table->AddIndex("X", "Notes"); }), "dxMemData1: Field 'Notes' cannot be indexed");
    EXPECT_EQ(DatabaseErrorOf([&] { table->AddIndex("X", ""); }), "dxMemData1: Index 'X' names no field");
    EXPECT_EQ(table->IndexNames(), (Texts{"Surname"}));

    // SetIndexFieldNames makes its index once and finds it again.
    table->SetIndexFieldNames("ProductID ; Surname");
    EXPECT_EQ(table->IndexName(), "ProductID;Surname");
    EXPECT_EQ(Walk(), (Texts{"p1", "p2"}));
    table->SetIndexFieldNames("Surname");  // the index of that name
    table->SetIndexFieldNames("ProductID;Surname");
    EXPECT_EQ(table->IndexNames(), (Texts{"Surname", "ProductID;Surname"}));
    table->SetIndexFieldNames("");
    EXPECT_EQ(table->IndexName(), "");

    // The active index goes: the physical order comes back with the cursor on its record.
    table->SetIndexName("Surname");
    GoTo("p1");
    table->DeleteIndex("Surname");
    EXPECT_EQ(table->IndexName(), "");
    EXPECT_EQ(ProductID->AsString(), "p1");
    EXPECT_EQ(Walk(), (Texts{"p1", "p2"}));

    // A field that leaves the open table takes its indexes along; one that is gone when
    // the table opens, too.
    table->SetIndexName("ProductID;Surname");
    table->AddIndex("Name", "FirstName");
    Probe::MemFields(*table).RemoveColumn(Surname);
    EXPECT_EQ(table->IndexName(), "");
    EXPECT_EQ(table->IndexNames(), (Texts{"Name"}));
    table->Close();
    delete FirstName;
    FirstName = nullptr;
    table->Open();
    EXPECT_EQ(table->IndexNames(), Texts{});
}

}  // namespace
