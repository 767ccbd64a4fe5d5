// Handlers that re-enter the table: one-shot handlers that clear themselves, searches and
// posts from inside a post or a field check, lookups whose post runs handlers, and the
// record buffers that a data link gives up or that a failed new record leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/memdata/child_process.h"
#include "tests/memdata/registration_fixture.h"

namespace {

// --- One-shot handlers ------------------------------------------------------------------

// A handler's captured state, which records whether it is destroyed while the handler that
// holds it runs.
const void* gRunningHandler = nullptr;
// Set by Sentinel's destructor when the object dying is the one whose handler is running.
bool gDestroyedWhileRunning = false;
int gOneShotCalls = 0;
// The call that clears the handler under test; each case installs its own.
std::function<void()> gClearHandler;

// Copyable, so a lambda capturing it can be stored in the std::function the setters take; only the
// destructor does work.
struct Sentinel {
    Sentinel() = default;
    Sentinel(const Sentinel&) = default;
    ~Sentinel() {
        if (this == gRunningHandler) gDestroyedWhileRunning = true;
    }
};

// A handler of any event that clears itself (through gClearHandler) while it runs and reads
// nothing of its own afterwards.
auto OneShot() {
    // The generic parameter list lets one factory serve every event signature; gRunningHandler
    // points at the sentinel inside the copy that is actually running.
    return [sentinel = Sentinel{}](auto&&...) {
        gRunningHandler = &sentinel;
        ++gOneShotCalls;
        // Clearing may destroy this very lambda; after the call it only writes globals and never
        // touches its own capture.
        gClearHandler();
        gRunningHandler = nullptr;
    };
}

class OneShotHandlers : public RegistrationTable {
protected:
    // The calculated Label field makes OnCalcFields fire, and the data source supplies the two
    // data-source events.
    void SetUp() override {
        Label = new TStringField(&owner);
        Label->SetFieldName("Label");
        Label->SetFieldKind(fkCalculated);
        Label->SetDataSet(table);
        source = new TDataSource(&owner);
        source->SetDataSet(table);
        table->Open();
        AppendProducts({"A", "B", "C"});
        table->First();
    }
    // Resets the clearing call, so a later test can never call a clear left over from this one.
    void TearDown() override { gClearHandler = nullptr; }

    TStringField* Label = nullptr;
    TDataSource* source = nullptr;
};

TEST_F(OneShotHandlers, AHandlerThatClearsItselfIsNotDestroyedDuringItsOwnCall) {
    struct Case {
        const char* event;
        std::function<void()> set, clear, trigger;
    };
    const auto editAndCancel = [this] {
        table->Edit();
        Surname->SetAsString("x");
        table->Cancel();
    };
// Builds a case from an event name: the name as text, a setter that installs OneShot through Set
// plus the name, a clearer that sets the handler to null, and the given trigger.
#define QM_DATASET_CASE(Name, trigger)                                                      \
    Case {                                                                                  \
        #Name, [this] { table->Set##Name(OneShot()); },                  \
            [this] { table->Set##Name(nullptr); }, trigger                \
    }
    const auto next = [this] { table->Next(); };
    const auto editAndPost = [this] {
        table->Edit();
        Surname->SetAsString("y");
        table->Post();
    };
    const auto appendAndCancel = [this] {
        table->Append();
        table->Cancel();
    };
    const auto closeAndOpen = [this] {
        table->Close();
        table->Open();
    };
    const auto remove = [this] { table->Delete(); };
    // The OnFilterRecord case needs no trigger: setting that handler already runs it over the
    // records, as the next test shows.
    const Case cases[] = {
        QM_DATASET_CASE(BeforeScroll, next),
        QM_DATASET_CASE(AfterScroll, next),
        QM_DATASET_CASE(BeforeEdit, editAndCancel),
        QM_DATASET_CASE(AfterEdit, editAndCancel),
        QM_DATASET_CASE(BeforeCancel, editAndCancel),
        QM_DATASET_CASE(AfterCancel, editAndCancel),
        QM_DATASET_CASE(BeforePost, editAndPost),
        QM_DATASET_CASE(AfterPost, editAndPost),
        QM_DATASET_CASE(BeforeInsert, appendAndCancel),
        QM_DATASET_CASE(AfterInsert, appendAndCancel),
        QM_DATASET_CASE(OnNewRecord, appendAndCancel),
        QM_DATASET_CASE(BeforeDelete, remove),
        QM_DATASET_CASE(AfterDelete, remove),
        QM_DATASET_CASE(OnCalcFields, next),
        QM_DATASET_CASE(BeforeClose, closeAndOpen),
        QM_DATASET_CASE(AfterClose, closeAndOpen),
        QM_DATASET_CASE(BeforeOpen, closeAndOpen),
        QM_DATASET_CASE(AfterOpen, closeAndOpen),
        {"OnPostError",
         [this] {
             // A required ProductID makes the Post of an empty appended record fail, which runs
             // OnPostError; each loop pass clears the flag again afterwards.
             ProductID->SetRequired(true);
             table->SetOnPostError(OneShot());
         },
         [this] { table->SetOnPostError(nullptr); },
         [this] {
             table->Append();
             EXPECT_EQ(DatabaseErrorOf([&] { table->Post(); }), "Field 'ProductID' must have a value");
             table->Cancel();
         }},
        {"OnFilterRecord", [this] { table->SetOnFilterRecord(OneShot()); },
         [this] { table->SetOnFilterRecord(nullptr); }, [] {}},
        {"OnValidate", [this] { Surname->SetOnValidate(OneShot()); },
         [this] { Surname->SetOnValidate(nullptr); }, editAndCancel},
        {"OnChange", [this] { Surname->SetOnChange(OneShot()); },
         [this] { Surname->SetOnChange(nullptr); }, editAndCancel},
        {"OnGetText", [this] { Surname->SetOnGetText(OneShot()); },
         [this] { Surname->SetOnGetText(nullptr); },
         [this] { (void)Surname->Text(); }},
        {"OnSetText", [this] { Surname->SetOnSetText(OneShot()); },
         [this] { Surname->SetOnSetText(nullptr); },
         [this] {
             table->Edit();
             Surname->SetText("z");
             table->Cancel();
         }},
        {"the data source's OnDataChange", [this] { source->SetOnDataChange(OneShot()); },
         [this] { source->SetOnDataChange(nullptr); }, next},
        {"the data source's OnStateChange", [this] { source->SetOnStateChange(OneShot()); },
         [this] { source->SetOnStateChange(nullptr); }, editAndCancel},
    };
#undef QM_DATASET_CASE
    // Each case starts from a freshly reopened table with A, B and C and zeroed counters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        table->Close();
        table->Open();
        AppendProducts({"A", "B", "C"});
        table->First();
        gDestroyedWhileRunning = false;
        gOneShotCalls = 0;
        gClearHandler = c.clear;
        c.set();
        c.trigger();
        c.trigger();  // the handler is gone: it runs no second time
        EXPECT_EQ(gOneShotCalls, 1);
        EXPECT_FALSE(gDestroyedWhileRunning);
        // Undoes the requirement set by the OnPostError case, so it does not leak into later
        // cases.
        ProductID->SetRequired(false);
    }
}

TEST_F(OneShotHandlers, AFilterHandlerThatReplacesItselfLeavesTheListOfItsSuccessor) {
    // The first handler hides everything but, on its first call, hands over to one that
    // hides only "B": the list is the successor's, the first walk stops.
    std::vector<std::string> asked;
    // Records each product it is asked about and accepts everything except B.
    auto hideB = [this, &asked](TDataSet*, bool& accept) {
        asked.push_back("B? " + ProductID->AsString());
        accept = ProductID->AsString() != "B";
    };
    // Setting this handler runs it at once; on its first call it installs hideB, and the expected
    // results show the records were then judged by hideB alone, each asked once.
    table->SetOnFilterRecord([this, hideB, sentinel = Sentinel{}](TDataSet*, bool& accept) {
        gRunningHandler = &sentinel;
        table->SetOnFilterRecord(hideB);
        gRunningHandler = nullptr;
        accept = false;
    });
    EXPECT_FALSE(gDestroyedWhileRunning);
    EXPECT_EQ(asked, (std::vector<std::string>{"B? A", "B? B", "B? C"}));
    EXPECT_EQ(table->RecordCount(), 2);
    std::vector<std::string> visible;
    for (table->First(); !table->Eof(); table->Next()) visible.push_back(ProductID->AsString());
    EXPECT_EQ(visible, (std::vector<std::string>{"A", "C"}));
}

// --- Searches and posts from inside a post or a field check ------------------------------

class HeldRecord : public RegistrationTable {
protected:
    void SetUp() override {
        table->Open();
        // Two stored records, P1 and P2, with distinct addresses for the duplicate checks below.
        const char* rows[][2] = {{"P1", "ann@example.com"}, {"P2", "bob@example.com"}};
        for (const auto& row : rows) {
            table->Append();
            ProductID->SetAsString(row[0]);
            EmailAddress->SetAsString(row[1]);
            table->Post();
        }
    }

    std::vector<std::string> Emails() { return StoredValues(EmailAddress); }
};

TEST_F(HeldRecord, ALookupInBeforePostSearchesTheStoredRecordsWithoutPosting) {
    EXPECT_IN_CHILD_PROCESS([&] {
        // The duplicate check: a second record with a stored address is refused.
        std::vector<std::string> seen;
        table->SetBeforePost([&](TDataSet* ds) {
            // The lookup runs while the new record is still pending and finds the stored P2 for a
            // duplicate address; the state check shows it does not post.
            const Variant owner = ds->Lookup("EmailAddress", EmailAddress->AsString(), "ProductID");
            seen.push_back(owner.AsString());
            EXPECT_TRUE(ds->State() == dsInsert || ds->State() == dsEdit);
            // Abort throws EAbort, which fails the Post without an error message and leaves the
            // record pending.
            if (!owner.AsString().empty()) Abort();
        });
        table->Append();
        ProductID->SetAsString("P3");
        EmailAddress->SetAsString("bob@example.com");
        EXPECT_THROW(table->Post(), EAbort);
        EXPECT_EQ(table->State(), dsInsert);
        EmailAddress->SetAsString("cy@example.com");
        table->Post();
        EXPECT_EQ(seen, (std::vector<std::string>{"P2", ""}));
        EXPECT_EQ(Emails(), (std::vector<std::string>{"ann@example.com", "bob@example.com", "cy@example.com"}));
        // No lookup is left running once the searches are over.
        EXPECT_EQ(Probe::LookupTarget(*table), -1);
    });
}

TEST_F(HeldRecord, MovingOffTheRecordFromItsPostOrFieldCheckIsRefused) {
    EXPECT_IN_CHILD_PROCESS([&] {
        const std::string busy = "dxMemData1: Cannot leave the record while it is being posted or validated";
        struct Case {
            const char* what;
            std::function<void(TDataSet*)> action;
        };
        // Each of these would leave the current record, so from inside a post or a field check
        // each must fail with the message above.
        const Case cases[] = {
            {"Locate", [](TDataSet* ds) { ds->Locate("ProductID", "P1", {}); }},
            {"First", [](TDataSet* ds) { ds->First(); }},
            {"CheckBrowseMode", [](TDataSet* ds) { ds->CheckBrowseMode(); }},
            {"SetSortedField", [](TDataSet* ds) { static_cast<TdxMemData*>(ds)->SetSortedField("ProductID"); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // From BeforePost: the post fails and the record stays pending, stored nowhere.
            table->SetBeforePost([&](TDataSet* ds) { c.action(ds); });
            // The failed Post leaves the new record in insert state, and the following Cancel
            // stores nothing, so two addresses remain.
            table->Append();
            ProductID->SetAsString("P3");
            EmailAddress->SetAsString("new@example.com");
            EXPECT_EQ(DatabaseErrorOf([&] { table->Post(); }), busy);
            EXPECT_EQ(table->State(), dsInsert);
            table->SetBeforePost(nullptr);
            table->Cancel();
            EXPECT_EQ(Emails().size(), 2u);

            // From OnValidate: the assignment fails and the old value stays.
            EmailAddress->SetOnValidate([&](TField* f) { c.action(f->DataSet()); });
            // The second half reuses the same action from a field check during an edit of the
            // first record.
            table->First();
            table->Edit();
            EXPECT_EQ(DatabaseErrorOf([&] { EmailAddress->SetAsString("half@example.com"); }), busy);
            EXPECT_EQ(EmailAddress->AsString(), "ann@example.com");
            EXPECT_EQ(table->State(), dsEdit);
            EmailAddress->SetOnValidate(nullptr);
            table->Cancel();
            EXPECT_EQ(Emails(), (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
        }
    });
}

TEST_F(HeldRecord, ALookupFromAFieldCheckSeesTheStoredRecordsAndTheNewValue) {
    EXPECT_IN_CHILD_PROCESS([&] {
        std::vector<std::string> seen;
        EmailAddress->SetOnValidate([&](TField* f) {
            seen.push_back(f->AsString() + " -> " +
                           f->DataSet()->Lookup("EmailAddress", f->AsString(), "ProductID").AsString());
            // Only the first call checks the state; both calls happen during the same insert.
            if (seen.size() == 1) {
                EXPECT_EQ(f->DataSet()->State(), dsInsert);
            }
        });
        table->Append();
        ProductID->SetAsString("P3");
        EmailAddress->SetAsString("ann@example.com");
        EmailAddress->SetAsString("dee@example.com");
        EXPECT_EQ(table->State(), dsInsert);
        table->Post();
        // The check sees the value being assigned: the first address finds the stored P1, the
        // second finds nothing.
        EXPECT_EQ(seen, (std::vector<std::string>{"ann@example.com -> P1", "dee@example.com -> "}));
        EXPECT_EQ(Emails(), (std::vector<std::string>{"ann@example.com", "bob@example.com", "dee@example.com"}));
    });
}

TEST_F(HeldRecord, BeforePostThatCancelsOrPostsStoresTheRecordAtMostOnce) {
    EXPECT_IN_CHILD_PROCESS([&] {
        struct Case {
            const char* what;
            bool edit;  // edit the first record, else append a new one
            bool post;  // the handler posts, else it cancels
            std::vector<std::string> emails;
        };
        const Case cases[] = {
            {"cancel an insert", false, false, {"ann@example.com", "bob@example.com"}},
            {"cancel an edit", true, false, {"ann@example.com", "bob@example.com"}},
            {"post an insert", false, true, {"ann@example.com", "bob@example.com", "new@example.com"}},
            {"post an edit", true, true, {"new@example.com", "bob@example.com"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            table->Close();
            // Reopens the table and appends P1 and P2 again; the expected address lists assume
            // only those two.
            SetUp();  // a fresh pair of records
            int beforePosts = 0, afterPosts = 0;
            // The handler finishes or abandons the record itself; the outer Post must then leave
            // the table in browse mode, with AfterPost counted once only when the handler posted.
            table->SetBeforePost([&](TDataSet* ds) {
                ++beforePosts;
                if (c.post)
                    ds->Post();
                else
                    ds->Cancel();
            });
            table->SetAfterPost([&](TDataSet*) { ++afterPosts; });
            if (c.edit) {
                table->First();
                table->Edit();
            } else {
                table->Append();
                ProductID->SetAsString("P3");
            }
            EmailAddress->SetAsString("new@example.com");
            table->Post();
            EXPECT_EQ(table->State(), dsBrowse);
            EXPECT_EQ(Emails(), c.emails);
            EXPECT_EQ(beforePosts, 1);
            EXPECT_EQ(afterPosts, c.post ? 1 : 0);
            table->SetBeforePost(nullptr);
            table->SetAfterPost(nullptr);
        }
    });
}

TEST_F(HeldRecord, ALocateInTheAfterPostOfALookupsPostMovesAndTheLookupKeepsItsOwnResult) {
    // The lookup posts the pending edit first; the AfterPost handler's Locate is an ordinary
    // one, and the lookup's result is its own key's.
    bool located = false;
    // The lookup below posts the pending edit first, which fires this handler and its Locate.
    table->SetAfterPost([&](TDataSet* ds) { located = ds->Locate("ProductID", "P1", {}); });
    table->Last();
    table->Edit();
    Surname->SetAsString("Lee");
    // No stored record has this address, so the lookup returns an empty result while the Locate
    // still moves the cursor to P1.
    EXPECT_EQ(table->Lookup("EmailAddress", "nobody@example.com", "ProductID").AsString(), "");
    EXPECT_TRUE(located);
    EXPECT_EQ(ProductID->AsString(), "P1");
    EXPECT_EQ(table->State(), dsBrowse);

    table->Edit();
    Surname->SetAsString("Ng");
    // A second pending edit is posted the same way, and this lookup finds P2.
    EXPECT_EQ(table->Lookup("EmailAddress", "bob@example.com", "ProductID").AsString(), "P2");
    EXPECT_EQ(Probe::LookupTarget(*table), -1);
}

// --- Refresh ------------------------------------------------------------------------------

TEST_F(RegistrationTable, RefreshCalculatesEveryRecordOnceWhenTheFilterHidesTheRecalculatedOnes) {
    // A calculated integer that the filter reads, so a recalculation can hide a record.
    auto* Stamp = new TIntegerField(&owner);
    Stamp->SetFieldName("Stamp");
    Stamp->SetFieldKind(fkCalculated);
    Stamp->SetDataSet(table);
    std::map<std::string, int> calculated;
    table->SetOnCalcFields([&](TDataSet* ds) {
        // The refresh's own pass runs in edit state; the fetches' passes do not.
        if (ds->State() != dsEdit) return;
        // The first record's new value hides it: the records after it move up by one.
        ++calculated[ProductID->AsString()];
        // Only A gets 1, so after its own recalculation A disappears behind the filter.
        Stamp->SetAsInteger(ProductID->AsString() == "A" ? 1 : 0);
    });
    table->Open();
    AppendProducts({"A", "B", "C", "D"});
    table->SetOnFilterRecord([&](TDataSet*, bool& accept) { accept = Stamp->AsInteger() != 1; });
    table->First();
    table->Refresh();
    // Each product is calculated exactly once in edit state, even though hiding A moves the later
    // records up by one.
    EXPECT_EQ(calculated, (std::map<std::string, int>{{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}}));
}

// --- Record buffers: a shrinking ring and a failed new record -----------------------------

class RingOfBuffers : public RegistrationTable {
protected:
    void SetUp() override {
        source = new TDataSource(&owner);
        source->SetDataSet(table);
        // With three buffers the table keeps a ring of record buffers for the link.
        link = std::make_unique<TDataLink>();
        link->SetDataSource(source);
        link->SetBufferCount(3);
        table->Open();
        AppendProducts({"A", "B", "C", "D", "E", "F"});
    }
    void TearDown() override { link.reset(); }

    TDataSource* source = nullptr;
    std::unique_ptr<TDataLink> link;
};

TEST_F(RingOfBuffers, APendingEditOrInsertSurvivesTheRingShrinking) {
    struct Case {
        const char* what;
        bool insert;
        bool destroyLink;  // else the link asks for one buffer
        std::vector<std::string> products;
        const char* editedProduct;
    };
    const Case cases[] = {
        {"edit, the link gone", false, true, {"A", "B", "C", "D", "E", "F"}, "C"},
        {"edit, one buffer", false, false, {"A", "B", "C", "D", "E", "F"}, "C"},
        {"insert, the link gone", true, true, {"A", "B", "N", "C", "D", "E", "F"}, "N"},
        {"insert, one buffer", true, false, {"A", "B", "N", "C", "D", "E", "F"}, "N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        table->Close();
        table->Open();
        // Cases that destroyed the link leave it empty, so a new one is attached to the same data
        // source.
        if (!link) {
            link = std::make_unique<TDataLink>();
            link->SetDataSource(source);
        }
        link->SetBufferCount(3);
        AppendProducts({"A", "B", "C", "D", "E", "F"});
        table->First();
        table->Next();
        // The link's third buffer holds C, so the edit or insert below happens in buffer 2.
        table->Next();  // "C", the ring's third buffer
        ASSERT_EQ(link->ActiveRecord(), 2);
        if (c.insert) {
            table->Insert();
            ProductID->SetAsString("N");
        } else {
            table->Edit();
        }
        Surname->SetAsString("Typed");
        // The ring shrinks either when the link goes away or when it asks for a single buffer.
        if (c.destroyLink) {
            link.reset();
        } else {
            link->SetBufferCount(1);
            EXPECT_EQ(link->ActiveRecord(), 0);  // the link's window follows the active buffer
        }
        // The typed value must survive in the pending record after the ring shrank.
        EXPECT_EQ(Surname->AsString(), "Typed");
        table->Post();
        // An insert at C places N before it; an edit changes no order.
        EXPECT_EQ(StoredProducts(), c.products);
        std::vector<std::string> typed;
        for (table->First(); !table->Eof(); table->Next())
            if (Surname->AsString() == "Typed") typed.push_back(ProductID->AsString());
        EXPECT_EQ(typed, (std::vector<std::string>{c.editedProduct}));
    }
}

TEST_F(RingOfBuffers, AFailedNewRecordReturnsToTheRecordItStartedFrom) {
    // Every Append or Insert fails inside OnNewRecord with this error.
    table->SetOnNewRecord([](TDataSet*) { throw EDatabaseError("no new record"); });
    struct Case {
        const char* what;
        int forward;  // Next() calls after First()
        bool append;
    };
    // Both ways of adding a record, started from B near the front and from E near the end.
    const Case cases[] = {{"append from B", 1, true}, {"append from E", 4, true},
                          {"insert at B", 1, false},  {"insert at E", 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        table->First();
        for (int i = 0; i < c.forward; ++i) table->Next();
        const std::string before = ProductID->AsString();
        const int recNo = table->RecNo();
        EXPECT_EQ(DatabaseErrorOf([&] {
                      if (c.append)
                          table->Append();
                      else
                          table->Insert();
                  }),
                  "no new record");
        // After the failure the table is back in browse mode, on the same record and record
        // number, with nothing added.
        EXPECT_EQ(table->State(), dsBrowse);
        EXPECT_EQ(ProductID->AsString(), before);
        EXPECT_EQ(table->RecNo(), recNo);
        EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
    }
}

}  // namespace
