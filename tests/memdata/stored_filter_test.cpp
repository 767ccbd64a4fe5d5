// A filter given with its answers in the form that reads the stored values: a rebuild asks
// that form instead of moving to every record, and the table ends as the handler alone
// leaves it.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/memdata/value_table.h"

namespace {

using Texts = std::vector<std::string>;

// A table of five records, S from "b" to "f" and a record without S, sorted on S when asked.
struct Shelf {
    ValueTable t{{{"S", ftString, 4}, {"N", ftInteger}}};
    explicit Shelf(bool sorted) {
        t.AddRows({{"d", "1"}, {"b", "2"}, {std::nullopt, "3"}, {"fff", "4"}, {"c", "5"}, {"e", "6"}});
        if (sorted) t.table->SetSortedField("S");
        t.table->First();
        t.table->MoveBy(2);
    }
};

// Everything the two ways must agree on.
struct Seen {
    std::vector<int32_t> filterList;
    bool filterActive = false;
    int recNo = 0, recordCount = 0, currentRecord = 0;
    Texts visible;
    std::string error;
    bool operator==(const Seen&) const = default;
};

Seen Look(ValueTable& t, const std::string& error) {
    Seen s{t.FilterList(), t.FilterActive(), t.table->RecNo(), t.table->RecordCount(), t.CurrentRecord(), {}, error};
    s.visible = t.Visible("N");
    return s;
}

// The answer of a filter from the text of S.
using Answer = std::function<bool(bool hasValue, std::string_view text)>;

std::string ErrorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(StoredFilter, TheStoredFormGivesTheTableTheHandlerGives) {
    struct Case {
        const char* name;
        Answer answer;
    };
    const Case cases[] = {
        {"some records", [](bool, std::string_view s) { return s == "b" || s == "e"; }},
        {"every record", [](bool, std::string_view) { return true; }},
        {"no record", [](bool, std::string_view) { return false; }},
        {"the records without a value", [](bool has, std::string_view) { return !has; }},
        {"the longest text", [](bool, std::string_view s) { return s == "fff"; }},
        {"a failure on the fourth record asked", [](bool, std::string_view s) {
             if (s == "fff") throw std::runtime_error("no answer");
             return s != "d";
         }},
    };
    for (bool sorted : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sorted ? ", sorted" : ""));
            Shelf byHandler(sorted), byStored(sorted);
            TField* s1 = byHandler.t.F("S");
            const TFilterRecordEvent handler = [&](TDataSet*, bool& accept) {
                accept = c.answer(!s1->IsNull(), s1->AsString());
            };
            const std::string error1 = ErrorOf([&] { byHandler.t.table->SetOnFilterRecord(handler); });

            TField* s2 = byStored.t.F("S");
            int handlerCalls = 0, storedCalls = 0;
            const std::string error2 = ErrorOf([&] {
                byStored.t.table->SetOnFilterRecord([&](TDataSet*, bool& accept) {
                    ++handlerCalls;
                    accept = c.answer(!s2->IsNull(), s2->AsString());
                }, [&](const TdxStoredRecord& record) {
                    ++storedCalls;
                    std::string_view text;
                    const bool has = record.Text(s2, text);
                    return c.answer(has, text);
                });
            });
            EXPECT_EQ(handlerCalls, 0);
            EXPECT_GT(storedCalls, 0);
            Seen seen1 = Look(byHandler.t, error1);
            const int numberBefore = byStored.t.F("N")->AsInteger();  // on the record it was on before
            Seen seen2 = Look(byStored.t, error2);
            if (!error2.empty()) {
                // A walk that fails leaves the cursor on the record it failed at; the stored
                // form moves nothing, so the cursor stays on its record, which stays visible.
                EXPECT_EQ(numberBefore, 3 + (sorted ? 2 : 0));
                seen1.recNo = seen2.recNo = seen1.currentRecord = seen2.currentRecord = 0;
            }
            EXPECT_EQ(seen1, seen2);
        }
    }
}

TEST(StoredFilter, APostAScrollHandlerAndAHandlerSetAloneGoThroughTheHandler) {
    Shelf shelf(false);
    ValueTable& t = shelf.t;
    int handlerCalls = 0, storedCalls = 0;
    const auto handler = [&](TDataSet*, bool& accept) {
        ++handlerCalls;
        accept = t.F("S")->AsString() != "b";
    };
    const auto stored = [&](const TdxStoredRecord& record) {
        ++storedCalls;
        std::string_view text;
        record.Text(t.F("S"), text);
        return text != "b";
    };
    t.table->SetOnFilterRecord(handler, stored);
    EXPECT_EQ(storedCalls, 6);
    EXPECT_EQ(handlerCalls, 0);

    // A new record is asked through the handler as its post stores it.
    t.Add({"b", "7"});
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(t.Visible("N"), (Texts{"1", "3", "4", "5", "6"}));

    // A scroll handler would see the moves: the rebuild walks.
    handlerCalls = storedCalls = 0;
    int scrolls = 0;
    t.table->SetAfterScroll([&](TDataSet*) { ++scrolls; });
    t.table->SetOnFilterRecord(handler, stored);
    EXPECT_EQ(storedCalls, 0);
    EXPECT_EQ(handlerCalls, 7);
    EXPECT_GT(scrolls, 0);
    t.table->SetAfterScroll(nullptr);

    // Set alone, the handler drops the stored form.
    handlerCalls = storedCalls = 0;
    t.table->SetOnFilterRecord(handler);
    EXPECT_EQ(storedCalls, 0);
    EXPECT_EQ(handlerCalls, 7);
    t.table->SetOnFilterRecord(handler, stored);
    t.table->SetOnFilterRecord(nullptr);
    EXPECT_EQ(t.table->RecordCount(), 7);
    EXPECT_FALSE(t.FilterActive());
}

TEST(StoredFilter, AStoredRecordReadsItsIdentifierAndOnlyStringFields) {
    Shelf shelf(true);
    ValueTable& t = shelf.t;
    std::vector<int32_t> ids;
    std::vector<std::string> numbers;
    t.table->SetOnFilterRecord([](TDataSet*, bool&) {}, [&](const TdxStoredRecord& record) {
        ids.push_back(record.RecordId());
        std::string_view text = "untouched";
        numbers.push_back(record.Text(t.F("N"), text) ? "read" : std::string(text));
        EXPECT_FALSE(record.Text(nullptr, text));
        return true;
    });
    EXPECT_EQ(ids, t.RecordIds());
    EXPECT_EQ(numbers, Texts(6, ""));
}

TEST(StoredFilter, AStoredRecordHoldsATextAsItsFieldTextsHoldIt) {
    // Texts short enough to lie in their cell and long enough to lie apart, one as long as
    // the field, and fields without a value.
    ValueTable t{{{"S", ftString, 4}, {"L", ftString, 40}, {"N", ftInteger}}};
    t.AddRows({{"Abc", "M\xDCLLER-M\xFCller", "1"},
               {std::nullopt, "a much longer text, that ends in ABC", "2"},
               {"abcd", std::nullopt, "3"},
               {"", "", "4"},
               {"x", "muller@example.com", "5"}});
    const std::vector<TField*> fields{t.F("S"), t.F("L"), t.F("N")};
    const std::string wanted[] = {"", "a", "ABC", "abcd", "bcd", "cde", "m\xFCller", "MULLER", "c.", "com", "x"};
    std::vector<std::string> mismatches;
    int asked = 0;
    t.table->SetOnFilterRecord([](TDataSet*, bool&) {}, [&](const TdxStoredRecord& record) {
        ++asked;
        for (const std::string& w : wanted) {
            const TFoldedSearch search(w);
            bool any = false;
            for (TField* field : fields) {
                std::string_view text;
                const bool expected = record.Text(field, text) && search.In(text);
                any = any || expected;
                if (record.Holds(field, search) != expected)
                    mismatches.push_back(field->FieldName() + " of " + std::to_string(record.RecordId()) + " / " + w);
            }
            if (record.AnyHolds(fields, search) != any)
                mismatches.push_back("any of " + std::to_string(record.RecordId()) + " / " + w);
        }
        // A text with a zero byte stands in no stored text.
        EXPECT_FALSE(record.AnyHolds(fields, TFoldedSearch(std::string("b\0", 2))));
        return true;
    });
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(mismatches, std::vector<std::string>{});
}

TEST(StoredFilter, ARecordOfManyFieldsHoldsATextInEachOfThem) {
    // More values than a record's values are read at once for: each is found on its own.
    ValueTable t{{{"F0", ftString, 8}, {"F1", ftString, 8}, {"F2", ftString, 8}, {"F3", ftString, 8},
                  {"F4", ftString, 8}, {"F5", ftString, 8}, {"F6", ftString, 8}, {"F7", ftString, 8},
                  {"F8", ftString, 8}, {"F9", ftString, 8}, {"F10", ftString, 8}, {"F11", ftString, 8},
                  {"F12", ftString, 8}, {"F13", ftString, 8}, {"F14", ftString, 8}, {"F15", ftString, 8},
                  {"F16", ftString, 8}, {"F17", ftString, 8}}};
    t.Add({"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15",
           "v16", "V17"});
    std::vector<TField*> fields;
    for (int i = 17; i >= 0; --i) fields.push_back(t.F("F" + std::to_string(i)));
    std::vector<std::string> held;
    t.table->SetOnFilterRecord([](TDataSet*, bool&) {}, [&](const TdxStoredRecord& record) {
        for (const char* wanted : {"v17", "v0", "v9", "v18", "1"})
            if (record.AnyHolds(fields, TFoldedSearch(wanted))) held.push_back(wanted);
        return true;
    });
    EXPECT_EQ(held, (std::vector<std::string>{"v17", "v0", "v9", "1"}));
}

}  // namespace
