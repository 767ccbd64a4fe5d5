// The services for the table's consumers: observers beside the public events, the read of
// every stored record, and the changes by record identifier, which keep the filter, the
// sort order and the cursor as an edit through the cursor would leave them.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/memdata/value_table.h"

namespace {

using Texts = std::vector<std::string>;

class Recorder : public TdxMemDataObserver {
public:
    explicit Recorder(Texts& log) : FLog(log) {}
    void BeforePost(TdxMemData&) override {
        FLog.push_back("observer BeforePost");
        if (Refuse) throw std::runtime_error("refused");
    }
    void AfterPost(TdxMemData&) override { FLog.push_back("observer AfterPost"); }
    void AfterCancel(TdxMemData&) override { FLog.push_back("observer AfterCancel"); }
    void BeforeDelete(TdxMemData&) override { FLog.push_back("observer BeforeDelete"); }
    void AfterDelete(TdxMemData&) override { FLog.push_back("observer AfterDelete"); }
    bool Refuse = false;

private:
    Texts& FLog;
};

TEST(Consumers, ObserversFollowPostsAndDeletesBesideTheHandlers) {
    ValueTable t{FieldInfo{"S", ftString, 8}};
    Texts log;
    Recorder observer(log);
    t.table->AddObserver(&observer);
    // Handlers set after the observer joined keep it: they are the operator's alone.
    for (const char* name : {"BeforePost", "AfterPost", "AfterCancel", "BeforeDelete", "AfterDelete"}) {
        const std::string text = std::string("handler ") + name;
        const TDataSetNotifyEvent handler = [&log, text](TDataSet*) { log.push_back(text); };
        const std::string n = name;
        if (n == "BeforePost") t.table->SetBeforePost(handler);
        if (n == "AfterPost") t.table->SetAfterPost(handler);
        if (n == "AfterCancel") t.table->SetAfterCancel(handler);
        if (n == "BeforeDelete") t.table->SetBeforeDelete(handler);
        if (n == "AfterDelete") t.table->SetAfterDelete(handler);
    }
    t.Add({"a"});
    t.table->Edit();
    t.table->Cancel();
    t.table->Delete();
    EXPECT_EQ(log, (Texts{"handler BeforePost", "observer BeforePost", "observer AfterPost", "handler AfterPost",
                          "observer AfterCancel", "handler AfterCancel", "handler BeforeDelete",
                          "observer BeforeDelete", "observer AfterDelete", "handler AfterDelete"}));

    // An observer that raises stops the post, as a handler would; a removed one hears nothing.
    observer.Refuse = true;
    t.table->Append();
    t.F("S")->SetAsString("b");
    EXPECT_THROW(t.table->Post(), std::runtime_error);
    EXPECT_EQ(t.table->State(), dsInsert);
    t.table->Cancel();
    t.table->RemoveObserver(&observer);
    log.clear();
    t.Add({"c"});
    EXPECT_EQ(log, (Texts{"handler BeforePost", "handler AfterPost"}));
}

// Six records, S from "b" to "f" and one without S; optionally sorted on S and filtered to
// the records whose S is shorter than two characters.
struct Shelf {
    ValueTable t{{{"S", ftString, 4}, {"N", ftInteger}}};
    Shelf(bool sorted, int filter) {
        t.AddRows({{"d", "1"}, {"b", "2"}, {std::nullopt, "3"}, {"fff", "4"}, {"c", "5"}, {"e", "6"}});
        if (sorted) t.table->SetSortedField("S");
        TField* s = t.F("S");
        const TFilterRecordEvent handler = [s](TDataSet*, bool& accept) { accept = s->AsString().size() < 2; };
        if (filter == 1) t.table->SetOnFilterRecord(handler);
        if (filter == 2)
            t.table->SetOnFilterRecord(handler, [s](const TdxStoredRecord& r) {
                std::string_view text;
                r.Text(s, text);
                return text.size() < 2;
            });
    }
    // The identifier of the record whose N is `n`.
    int32_t IdOf(const std::string& n) {
        const auto ids = t.RecordIds();
        const auto ns = t.Stored("N");
        for (size_t i = 0; i < ids.size(); ++i)
            if (ns[i] == n) return ids[i];
        return 0;
    }
};

// What the window sees of the table.
struct Seen {
    Texts visible;
    std::string current;
    int recNo = 0;
    bool operator==(const Seen&) const = default;
};

TEST(Consumers, AChangeByIdentifierKeepsFilterSortAndCursor) {
    struct Case {
        const char* name;
        std::function<void(Shelf&)> change;
        const char* current;  // N of the cursor's record before the change
        // What an edit through the cursor leaves, per (sorted, filter) kind: the N values in
        // visible order and the cursor's N.
        Seen plain, sortedFiltered;
    };
    const auto setS = [](Shelf& sh, const char* n, const char* s) {
        sh.t.table->EditStoredRecord(sh.IdOf(n), [&] { sh.t.F("S")->SetAsString(s); });
    };
    const Case cases[] = {
        {"a hidden record shows", [&](Shelf& sh) { setS(sh, "4", "a"); }, "5",
         {{"1", "2", "3", "4", "5", "6"}, "5", 5}, {{"3", "4", "2", "5", "1", "6"}, "5", 4}},
        {"the cursor's record hides", [&](Shelf& sh) { setS(sh, "5", "ccc"); }, "5",
         {{"1", "2", "3", "4", "5", "6"}, "5", 5}, {{"3", "2", "1", "6"}, "1", 3}},
        {"a record moves in the sort", [&](Shelf& sh) { setS(sh, "2", "z"); }, "5",
         {{"1", "2", "3", "4", "5", "6"}, "5", 5}, {{"3", "5", "1", "6", "2"}, "5", 2}},
        {"the cursor's record goes", [&](Shelf& sh) { sh.t.table->DeleteStoredRecord(sh.IdOf("5")); }, "5",
         {{"1", "2", "3", "4", "6"}, "6", 5}, {{"3", "2", "1", "6"}, "1", 3}},
        {"a new record", [&](Shelf& sh) {
             sh.t.table->AppendStoredRecord([&] {
                 sh.t.F("S")->SetAsString("a");
                 sh.t.F("N")->SetAsInteger(7);
             });
         }, "5", {{"1", "2", "3", "4", "5", "6", "7"}, "5", 5}, {{"3", "7", "2", "5", "1", "6"}, "5", 4}},
        {"several at once", [&](Shelf& sh) {
             sh.t.table->ChangeStoredRecords([&] {
                 setS(sh, "4", "a");
                 setS(sh, "1", "dddd");
                 sh.t.table->DeleteStoredRecord(sh.IdOf("2"));
             });
         }, "1", {{"1", "3", "4", "5", "6"}, "1", 1}, {{"3", "4", "5", "6"}, "6", 4}},
    };
    for (const Case& c : cases) {
        for (const int filter : {0, 1, 2}) {
            for (const bool sorted : {false, true}) {
                if (sorted != (filter != 0)) continue;  // plain, and sorted with either filter form
                SCOPED_TRACE(std::string(c.name) + (sorted ? ", sorted" : "") + ", filter " + std::to_string(filter));
                Shelf sh(sorted, filter);
                sh.t.GoTo("N", c.current);
                int events = 0;
                const TDataSetNotifyEvent count = [&events](TDataSet*) { ++events; };
                sh.t.table->SetBeforePost(count);
                sh.t.table->SetAfterDelete(count);
                sh.t.table->SetAfterScroll(filter == 1 ? nullptr : count);
                sh.t.table->SetReadOnly(true);  // the consumer's changes pass it
                c.change(sh);
                const Seen expected = sorted ? c.sortedFiltered : c.plain;
                Seen seen;
                seen.current = sh.t.F("N")->AsString();
                seen.recNo = sh.t.table->RecNo();
                EXPECT_EQ(events, 0);
                seen.visible = sh.t.Visible("N");
                EXPECT_EQ(seen, expected);
            }
        }
    }
}

// A store's load appends its records in bulk: the table holds what one append at a time
// would make of the same texts, cut to the field's characters (UTF-8 counts characters), no
// value for an empty text, each record in its sort place and asked by the filter; a field
// with a hook takes its texts through the field as before.
TEST(Consumers, ABulkAppendMakesWhatSingleAppendsMake) {
    const std::vector<std::vector<std::string>> rows = {
        {"d", "Jiří"}, {"", "张伟张伟"}, {"bbbbbb", ""}, {"a", "x"}, {"ccc", "Łu"}};
    for (const bool hooked : {false, true}) {
        for (const bool sorted : {false, true}) {
            SCOPED_TRACE(std::string(hooked ? "hooked" : "plain") + (sorted ? ", sorted and filtered" : ""));
            ValueTable bulk{{{"S", ftString, 4}, {"U", ftString, 3}}, false};
            ValueTable single{{{"S", ftString, 4}, {"U", ftString, 3}}, false};
            std::vector<std::string> changes;
            for (ValueTable* t : {&bulk, &single}) {
                t->table->SetCodePage(cpUtf8);
                t->table->Open();
                t->Add({"c", "c"});
                if (sorted) {
                    t->table->SetSortedField("S");
                    TField* s = t->F("S");
                    t->table->SetOnFilterRecord([s](TDataSet*, bool& accept) { accept = s->AsString().size() < 2; },
                                                [s](const TdxStoredRecord& r) {
                                                    std::string_view text;
                                                    r.Text(s, text);
                                                    return text.size() < 2;
                                                });
                }
                if (hooked) {
                    TField* u = t->F("U");
                    u->SetOnChange([&changes, u](TField*) { changes.push_back(u->AsString()); });
                }
            }
            std::vector<int32_t> bulkIds, singleIds;
            bulk.table->AppendStoredRecords({bulk.F("S"), bulk.F("U")}, [&](const TdxMemData::TdxStoredAppend& append) {
                for (const auto& row : rows) {
                    const std::string_view texts[] = {row[0], row[1]};
                    bulkIds.push_back(append(texts));
                }
            });
            const std::vector<std::string> bulkChanges = std::exchange(changes, {});
            single.table->ChangeStoredRecords([&] {
                for (const auto& row : rows)
                    singleIds.push_back(single.table->AppendStoredRecord([&] {
                        if (!row[0].empty()) single.F("S")->SetAsString(row[0]);
                        if (!row[1].empty()) single.F("U")->SetAsString(row[1]);
                    }));
            });
            EXPECT_EQ(bulkIds, singleIds);
            EXPECT_EQ(bulk.RecordIds(), single.RecordIds());
            EXPECT_EQ(bulk.Stored("S"), single.Stored("S"));
            EXPECT_EQ(bulk.Stored("U"), single.Stored("U"));
            EXPECT_EQ(bulk.Visible("U"), single.Visible("U"));
            EXPECT_EQ(bulkChanges, changes);
            if (!sorted) {
                EXPECT_EQ(bulk.Stored("U"), (std::vector<std::string>{"c", "Jiř", "张伟张", "-", "x", "Łu"}));
            }
        }
    }
}

TEST(Consumers, TheReadOfEveryRecordSeesTheHiddenOnes) {
    Shelf sh(true, 2);
    ASSERT_EQ(sh.t.table->RecordCount(), 5);
    Texts all;
    sh.t.table->ForEachStoredRecord([&](const TdxStoredRecord& r) {
        std::string_view text;
        all.emplace_back(r.Text(sh.t.F("S"), text) ? std::string(text) : "-");
    });
    EXPECT_EQ(all, (Texts{"-", "b", "c", "d", "e", "fff"}));
    EXPECT_TRUE(sh.t.table->WithStoredRecord(sh.IdOf("4"), [&](const TdxStoredRecord& r) {
        std::string_view text;
        EXPECT_TRUE(r.Text(sh.t.F("S"), text));
        EXPECT_EQ(text, "fff");
    }));
    EXPECT_FALSE(sh.t.table->WithStoredRecord(99, [](const TdxStoredRecord&) {}));
    // A failed write leaves the record as it was; an unknown identifier is an error.
    EXPECT_THROW(sh.t.table->EditStoredRecord(sh.IdOf("4"), [&] {
        sh.t.F("S")->SetAsString("a");
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(sh.t.Stored("S").back(), "fff");
    EXPECT_THROW(sh.t.table->EditStoredRecord(99, [] {}), EDatabaseError);
    EXPECT_FALSE(sh.t.table->DeleteStoredRecord(99));
    // Not while an edit is pending.
    sh.t.table->Edit();
    EXPECT_THROW(sh.t.table->DeleteStoredRecord(sh.IdOf("4")), EDatabaseError);
}

}  // namespace
