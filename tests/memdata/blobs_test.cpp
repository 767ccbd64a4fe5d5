// Blob values: the blob stream's reads, writes and seeks, when a written value becomes the
// stored one, BlobRecords kept parallel to the records, and the blob field classes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/memdata/child_process.h"
#include "tests/memdata/registration_fixture.h"
#include "tests/support.h"

#include <unistd.h>

namespace {

// Null and empty both read as "", so tests compare bytes without caring whether a blob was ever
// written.
std::string Bytes(const TBlobValue& value) { return value ? *value : std::string(); }

// A table with a key and two blob fields: Data (a plain blob) and Notes (a memo).
class BlobTable : public ::testing::Test {
protected:
    // Every field is attached to the table before Open. Only Data reports changes, counted in
    // `changes`. Notes is blob 1 of each record's array, after Data at 0, as the `Stored(p, 1)`
    // reads below show.
    BlobTable() {
        table = new TdxMemData(&owner);
        table->SetName("Blobs");
        Key = new TStringField(&owner);
        Key->SetFieldName("Key");
        Key->SetSize(10);
        Key->SetDataSet(table);
        Data = new TBlobField(&owner);
        Data->SetFieldName("Data");
        Data->SetDataSet(table);
        Notes = new TMemoField(&owner);
        Notes->SetFieldName("Notes");
        Notes->SetDataSet(table);
        Data->SetOnChange([this](TField*) { ++changes; });
        table->Open();
    }
    // One test installs a hook that captures a local vector; clearing it here keeps that hook from
    // outliving the test.
    ~BlobTable() override { SetApplicationExceptionHook(nullptr); }

    // An empty data or notes text skips the setter, so that field stays unwritten and reads as
    // null, not as a written empty value.
    void AddRecord(const std::string& key, const std::string& data, const std::string& notes = "") {
        table->Append();
        Key->SetAsString(key);
        if (!data.empty()) Data->SetAsString(data);
        if (!notes.empty()) Notes->SetAsString(notes);
        table->Post();
    }

    // Linear scan from the first record; when no key matches, the cursor is left at Eof and the
    // test is failed.
    void GoTo(const std::string& key) {
        for (table->First(); !table->Eof(); table->Next())
            if (Key->AsString() == key) return;
        FAIL() << "no record " << key;
    }

    // One entry per stored record, by physical index; an entry may hold no array at all.
    std::vector<Probe::BlobEntry> BlobRecords() { return Probe::BlobRecords(*table); }

    // The stored value of blob `blob` of the record at physical index `index`.
    TBlobValue Stored(int index, int blob = 0) {
        // at() rejects an index past the entries; an entry without an array gives a null value
        // rather than failing.
        const TBlobArray* values = BlobRecords().at(static_cast<size_t>(index)).get();
        return values ? values->at(static_cast<size_t>(blob)) : nullptr;
    }

    // The active buffer's slot of blob `blob`.
    TBlobValue Slot(int blob = 0) {
        // operator[] does no bounds check, so `blob` must be below the table's blob field count.
        return Probe::BlobSlots(*table, Probe::ActiveBuffer(*table))[blob];
    }

    std::unique_ptr<TStream> Open(TBlobStreamMode mode) { return table->CreateBlobStream(Data, mode); }

    TComponent owner{nullptr};
    TdxMemData* table = nullptr;
    TStringField* Key = nullptr;
    TBlobField* Data = nullptr;
    TMemoField* Notes = nullptr;
    // Counts Data's OnChange calls; tests reset it before the step they measure.
    int changes = 0;
    // A data link asking for several record buffers, where a test needs one.
    TDataSource* source = nullptr;
    // Set up only inside child processes, where a stream must outlive its buffer in a ring of
    // three.
    std::unique_ptr<TDataLink> link;
};

}  // namespace

TEST_F(BlobTable, StreamsOnATenByteValueDuringAnEdit) {
    const std::string ten = "0123456789";
    struct Case {
        const char* name;
        TBlobStreamMode mode;
        std::function<void(TStream&)> action;
        std::string value;
        bool marked;
    };
    // Every case starts from the stored "0123456789", because each one ends in a Cancel. `marked`
    // is whether the field is Modified and one change notice came. A write stream that writes
    // nothing still leaves an empty, marked value.
    const std::vector<Case> cases = {
        {"write stream, nothing written", bmWrite, [](TStream&) {}, "", true},
        {"write stream, 3 bytes", bmWrite, [](TStream& s) { s.WriteBuffer("abc", 3); }, "abc", true},
        {"read-write, 3 bytes at 0", bmReadWrite, [](TStream& s) { s.WriteBuffer("abc", 3); },
         "abc3456789", true},
        {"read-write, 2 bytes 5 past the end", bmReadWrite,
         [](TStream& s) {
             // The end is 10, so 5 past it is 15. Writing 2 bytes there fills positions 10 to 14
             // with zero bytes, giving 17 bytes in all.
             EXPECT_EQ(s.Seek(5, soFromEnd), 15);
             s.WriteBuffer("xy", 2);
         },
         ten + std::string(5, '\0') + "xy", true},
        {"read-write, before the start", bmReadWrite,
         [](TStream& s) {
             // A negative position takes no bytes: Write returns 0 and no mark is set.
             s.SetPosition(-2);
             EXPECT_EQ(s.Write("ab", 2), 0);
         },
         ten, false},
        {"read, written to", bmRead, [](TStream& s) { EXPECT_EQ(s.Write("ab", 2), 0); }, ten, false},
        {"read-write, set size", bmReadWrite,
         [](TStream& s) {
             // SetSize leaves the value at 10 bytes and sets no mark.
             s.SetSize(3);
             EXPECT_EQ(s.Size(), 10);
         },
         ten, false},
    };
    AddRecord("K", ten);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table->Edit();
        changes = 0;
        {
            std::unique_ptr<TStream> stream = Open(c.mode);
            ASSERT_TRUE(stream);
            c.action(*stream);
            EXPECT_EQ(changes, 0);  // the notice comes when the stream goes
        }
        EXPECT_EQ(Data->AsString(), c.value);
        EXPECT_EQ(Data->BlobSize(), static_cast<int>(c.value.size()));
        EXPECT_EQ(Data->Modified(), c.marked);
        EXPECT_EQ(changes, c.marked ? 1 : 0);
        EXPECT_EQ(Bytes(Stored(0)), ten);
        table->Cancel();
        EXPECT_FALSE(Data->Modified());
        EXPECT_EQ(Data->AsString(), ten);
    }
}

TEST_F(BlobTable, ReadsStopAtTheEndAndSeeksGoAnywhere) {
    AddRecord("K", "0123456789");
    changes = 0;
    std::unique_ptr<TStream> stream = Open(bmRead);
    char out[16];
    std::memset(out, '#', sizeof out);

    EXPECT_EQ(stream->Seek(7, soFromBeginning), 7);
    // A read from 7 asking for 10 bytes gets the 3 that remain (10 − 7), and the position moves to
    // 10.
    EXPECT_EQ(stream->Read(out, 10), 3);
    EXPECT_EQ(std::string(out, 3), "789");
    EXPECT_EQ(stream->Position(), 10);
    // At the end or past it a read returns 0, writes nothing into `out` and leaves the position
    // where it was.
    for (int64_t at : {10, 12}) {
        stream->SetPosition(at);
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(stream->Read(out, 4), 0);
        EXPECT_EQ(out[0], '#');
        EXPECT_EQ(stream->Position(), at);
    }
    // The loop left the position at 12, so 12 − 3 gives 9.
    EXPECT_EQ(stream->Seek(-3, soFromCurrent), 9);
    EXPECT_EQ(stream->Seek(100, 7), 9);  // an unknown origin leaves the position alone
    EXPECT_EQ(stream->Size(), 10);
    EXPECT_EQ(stream->Position(), 9);
    // A position before the start reads nothing rather than bytes in front of the value.
    EXPECT_EQ(stream->Seek(-4, soFromBeginning), -4);
    EXPECT_EQ(stream->Read(out, 8), 0);
    EXPECT_EQ(out[0], '#');
    // Reading is all a read stream does, in browse state too.
    stream->SetPosition(0);
    // Write returns 0 here, and the checks after the reset show no mark and no change notice.
    EXPECT_EQ(stream->Write("zz", 2), 0);
    stream.reset();
    EXPECT_EQ(Data->AsString(), "0123456789");
    EXPECT_FALSE(Data->Modified());
    EXPECT_EQ(changes, 0);
}

TEST_F(BlobTable, AWrittenValueIsStoredByThePostAndUndoneByACancel) {
    AddRecord("A", "0123456789");
    AddRecord("B", "other");
    GoTo("A");
    // Keeps the stored string itself, so later checks can show it is never written in place.
    const TBlobValue stored = Stored(0);

    // Writing inside the old length works on a private copy: the stored string keeps its
    // bytes during the edit and after the cancel.
    table->Edit();
    {
        std::unique_ptr<TStream> stream = Open(bmReadWrite);
        stream->SetPosition(2);
        stream->WriteBuffer("XY", 2);
    }
    EXPECT_EQ(Data->AsString(), "01XY456789");
    // The stored entry is still the same string object, so the edit's bytes live in a separate
    // copy.
    EXPECT_EQ(Stored(0), stored);
    EXPECT_EQ(*stored, "0123456789");
    table->Cancel();
    EXPECT_EQ(*stored, "0123456789");
    EXPECT_EQ(Data->AsString(), "0123456789");
    EXPECT_FALSE(Data->Modified());

    table->Edit();
    {
        std::unique_ptr<TStream> stream = Open(bmReadWrite);
        stream->SetPosition(2);
        stream->WriteBuffer("XY", 2);
    }
    table->Post();
    EXPECT_FALSE(Data->Modified());
    EXPECT_EQ(*stored, "0123456789");  // the old string is untouched even now
    // After the Post the record's entry is a different string holding the written bytes.
    EXPECT_EQ(Bytes(Stored(0)), "01XY456789");
    // The post shares the buffer's string with the record; nothing is copied.
    EXPECT_EQ(Slot(), Stored(0));
    // Moving away and back reloads the buffer from the store, which now holds the posted value.
    GoTo("B");
    EXPECT_EQ(Data->AsString(), "other");
    GoTo("A");
    EXPECT_EQ(Data->AsString(), "01XY456789");
}

TEST_F(BlobTable, ACancelledInsertStoresNothingAndAPostedOneItsValues) {
    AddRecord("A", "a", "note a");
    table->Insert();
    Data->SetAsString("never");
    EXPECT_TRUE(Data->Modified());
    table->Cancel();
    EXPECT_FALSE(Data->Modified());
    // The cancelled insert added no entry: one record, one entry.
    ASSERT_EQ(BlobRecords().size(), 1u);
    EXPECT_EQ(Data->AsString(), "a");

    table->Insert();
    Data->SetAsString("new");
    table->Post();
    ASSERT_EQ(BlobRecords().size(), 2u);
    // Physical index of the posted record. With two records, p is 0 or 1, so 1 − p is record A.
    const int p = Probe::CurrentRecord(*table);
    ASSERT_TRUE(BlobRecords()[static_cast<size_t>(p)]);
    EXPECT_EQ(Bytes(Stored(p, 0)), "new");
    EXPECT_EQ(Bytes(Stored(p, 1)), "");  // Notes was never written
    EXPECT_EQ(Bytes(Stored(1 - p, 1)), "note a");
}

TEST_F(BlobTable, DeleteReleasesTheRecordsValuesAndKeepsTheListsParallel) {
    AddRecord("A", "a");
    AddRecord("B", std::string(100, 'b'));
    AddRecord("C", "c");
    // B was appended second, so its string sits at physical index 1; the weak pointer watches it
    // without holding it.
    std::weak_ptr<const std::string> b = Stored(1);
    GoTo("B");
    const long holders = b.use_count();  // the record's array and the buffers showing it
    table->Delete();
    // The array let go of its string; what still refers to it are spare buffers that the
    // framework overwrites at their next fetch.
    EXPECT_LE(b.use_count(), holders - 1);
    // With B gone, the cursor shows C, the record that followed it.
    EXPECT_EQ(Bytes(Slot()), "c");
    // No array left in the table still refers to B's string.
    for (const auto& values : BlobRecords())
        for (const TBlobValue& value : *values) EXPECT_NE(value, b.lock());
    // The entries stay parallel to the stored records: one each after the delete.
    EXPECT_EQ(BlobRecords().size(), static_cast<size_t>(Probe::StoredRecordCount(*table)));
    std::vector<std::string> seen;
    for (table->First(); !table->Eof(); table->Next()) seen.push_back(Key->AsString() + Data->AsString());
    EXPECT_EQ(seen, (std::vector<std::string>{"Aa", "Cc"}));
}

// With no blob fields, appends, edits, a sort and a delete never create entries, not even empty
// ones.
TEST_F(RegistrationTable, ATableWithoutBlobFieldsKeepsBlobRecordsEmpty) {
    table->Open();
    AppendProducts({"C", "A", "B"});
    GoTo("A");
    table->Edit();
    Surname->SetAsString("Smith");
    table->Post();
    table->SetSortedField("ProductID");
    GoTo("B");
    table->Delete();
    EXPECT_EQ(Probe::StoredRecordCount(*table), 2);
    EXPECT_TRUE(Probe::BlobRecords(*table).empty());
}

TEST_F(BlobTable, WriteStreamsAreRefusedOutsideAnEditAndOnReadOnlyFields) {
    AddRecord("K", "stored");
    Data->SetDisplayLabel("Picture");
    struct Case {
        bool readOnly;
        bool edit;
        TBlobStreamMode mode;
        const char* error;
    };
    // Write modes in browse state fail on the dataset's state. Write modes on a read-only field
    // fail during an edit, naming the field by its display label. Read modes never fail in either.
    const Case cases[] = {
        {false, false, bmWrite, "Dataset not in edit or insert mode"},
        {false, false, bmReadWrite, "Dataset not in edit or insert mode"},
        {false, false, bmRead, ""},
        {true, true, bmWrite, "Field 'Picture' cannot be modified"},
        {true, true, bmReadWrite, "Field 'Picture' cannot be modified"},
        {true, true, bmRead, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit ? "edit " : "browse ") + (c.readOnly ? "read-only " : "") +
                     std::to_string(c.mode));
        Data->SetReadOnly(c.readOnly);
        if (c.edit) table->Edit();
        changes = 0;
        // The expected text is empty where opening the stream raises no database error.
        EXPECT_EQ(DatabaseErrorOf([&] { Open(c.mode); }), c.error);
        if (c.mode == bmRead) {
            // A read stream still reads the stored bytes, even on a read-only field or in browse
            // state.
            EXPECT_EQ(Open(c.mode)->ReadAll(), "stored");
        }
        EXPECT_EQ(changes, 0);
        EXPECT_FALSE(Data->Modified());
        table->Cancel();
        EXPECT_EQ(Data->AsString(), "stored");
    }
    // Only blob fields get a stream; a string field is a type mismatch named by its field name.
    EXPECT_EQ(DatabaseErrorOf([&] { table->CreateBlobStream(Key, bmRead); }),
              "Type mismatch for field 'Key'");
}

TEST_F(BlobTable, AStreamWithoutABufferDoesNothing) {
    // An empty table in browse state gives no buffer, so there is nothing to refuse.
    std::unique_ptr<TStream> stream = Open(bmWrite);
    EXPECT_EQ(stream->Write("abc", 3), 0);
    EXPECT_EQ(stream->Size(), 0);
    char out[4];
    EXPECT_EQ(stream->Read(out, 4), 0);
    // With no buffer, Seek still moves the position, while reads, writes and Size stay at 0.
    EXPECT_EQ(stream->Seek(4, soFromBeginning), 4);
    stream.reset();
    EXPECT_FALSE(Data->Modified());
    EXPECT_EQ(changes, 0);
}

TEST_F(BlobTable, AFailingChangeHandlerIsReportedAndTheValueStaysWritten) {
    AddRecord("K", "old");
    std::vector<std::string> reported;
    // The hook collects what the framework reports instead of letting it escape.
    SetApplicationExceptionHook([&](const std::exception& e) { reported.emplace_back(e.what()); });
    Data->SetOnChange([](TField*) { throw EDatabaseError("handler failed"); });
    table->Edit();
    // The handler's exception goes to the hook, not to the caller, and the value is kept and
    // marked.
    EXPECT_NO_THROW(Data->SetAsString("new"));
    EXPECT_EQ(reported, (std::vector<std::string>{"handler failed"}));
    EXPECT_TRUE(Data->Modified());
    EXPECT_EQ(Data->AsString(), "new");
    table->Post();
    EXPECT_EQ(Data->AsString(), "new");
}

TEST_F(BlobTable, ReadStoredBlobFollowsTheCursorAndTheFilterList) {
    AddRecord("A", "a");
    AddRecord("B", "b");
    AddRecord("C", "c");
    struct Case {
        int current;
        std::string value;
    };
    // An index below the first record reads the first, and one past the last reads the last: -1
    // gives "a", 7 gives "c".
    for (const Case& c : {Case{-1, "a"}, Case{1, "b"}, Case{7, "c"}}) {
        Probe::SetCurrentRecord(*table, c.current);
        EXPECT_EQ(Bytes(Probe::ReadStoredBlob(*table, Data)), c.value) << c.current;
    }
    Probe::ResetBlobRecord(*table, 1);  // an entry without an array reads as empty
    Probe::SetCurrentRecord(*table, 1);
    EXPECT_EQ(Bytes(Probe::ReadStoredBlob(*table, Data)), "");

    // With the list {1, 3}, filter position 1 picks entry 3 and reads "c", the third record.
    Probe::SetFilterList(*table, {1, 3});
    Probe::SetFilterActive(*table, true);
    Probe::SetCurrentFilterPos(*table, 1);
    EXPECT_EQ(Bytes(Probe::ReadStoredBlob(*table, Data)), "c");
    Probe::SetCurrentFilterPos(*table, 2);
    // Position 2 is past the two-entry list, so the read raises a list error naming that index.
    try {
        Probe::ReadStoredBlob(*table, Data);
        ADD_FAILURE() << "no error";
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (2)");
    }
    // Puts the filter state back before the fixture's table is destroyed.
    Probe::SetFilterActive(*table, false);
    Probe::SetFilterList(*table, {});
}

TEST_F(BlobTable, ClosingDuringAnEditClearsTheMarkAndTheValues) {
    AddRecord("K", "kept until close");
    table->Edit();
    Data->SetAsString("pending");
    // Closing drops the pending value and every entry, and clears the mark.
    table->Close();
    EXPECT_FALSE(Data->Modified());
    EXPECT_TRUE(BlobRecords().empty());
    table->Open();
    // The closed table kept no records across Close and Open.
    EXPECT_TRUE(table->IsEmpty());
    // Left in an edit with a written value: the table's destruction releases it.
    AddRecord("L", "x");
    table->Edit();
    Data->SetAsString("pending again");
}

TEST_F(BlobTable, BlobFieldsConvertThroughStreams) {
    AddRecord("K", "");
    EXPECT_TRUE(Data->IsNull());
    EXPECT_TRUE(Data->AsVariant().IsNull());
    EXPECT_EQ(Data->Text(), "(Blob)");

    // The length is given because the bytes hold a zero byte, which would otherwise end the
    // string.
    const std::string binary("a\0b\xff", 4);
    table->Edit();
    TMemoryStream source;
    source.WriteBuffer(binary.data(), 4);  // loaded from its first byte, wherever it stands
    Data->LoadFromStream(source);
    Notes->SetAsVariant(Variant(AnsiString("memo text")));
    table->Post();
    EXPECT_FALSE(Data->IsNull());
    EXPECT_EQ(Data->AsVariant(), Variant(binary));
    EXPECT_EQ(Data->BlobSize(), 4);
    EXPECT_EQ(Data->Text(), "(BLOB)");
    EXPECT_EQ(Notes->Text(), "memo text");
    TMemoryStream saved;
    Data->SaveToStream(saved);
    EXPECT_EQ(saved.Bytes(), binary);

    table->Edit();
    // Setting Null empties Data alone; Notes keeps its text through the same Post.
    Data->SetAsVariant(Null());
    table->Post();
    EXPECT_TRUE(Data->IsNull());
    EXPECT_EQ(Data->BlobSize(), 0);
    EXPECT_EQ(Notes->AsString(), "memo text");
}

TEST_F(BlobTable, TheDelimitedFileLeavesBlobFieldsOut) {
    AddRecord("K", "blob bytes", "memo text");
    // mkdtemp fills the X's in place, so `pattern` then names the directory it made.
    char pattern[] = "/tmp/quillmar-blobs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir(pattern);
    const std::string file = (dir / "blobs.dat").string();
    table->SaveToDelimitedFile(file);
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header line holds only Key, ended by CR LF, so no blob field is written as a column.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Key\r\n");
    EXPECT_EQ(text.find("blob bytes"), std::string::npos);
    EXPECT_EQ(text.find("memo text"), std::string::npos);

    // Read back, every record gets its entry, without values.
    table->LoadFromDelimitedFile(file);
    std::filesystem::remove_all(dir);
    // The loaded file replaces the table's records: one record, with one entry whose values are
    // null.
    EXPECT_EQ(Probe::StoredRecordCount(*table), 1);
    EXPECT_EQ(BlobRecords().size(), 1u);
    table->First();
    EXPECT_EQ(Key->AsString(), "K");
    EXPECT_TRUE(Data->IsNull());
    EXPECT_TRUE(Notes->IsNull());
}

// --- Streams that outlive their record buffer or their table ------------------------------

TEST_F(BlobTable, AStreamWhoseBufferOrTableIsGoneReadsAndWritesNothing) {
    struct Case {
        const char* what;
        bool edit;  // the stream is opened during an edit, else in browse state
        TBlobStreamMode mode;
        std::function<void()> release;
    };
    // In each case a stream is opened on C, the last of three records, and `release` then removes
    // its buffer or its table. The remaining checks show the stream acting as empty.
    const Case cases[] = {
        {"a read stream, the table closed and opened", false, bmRead,
         [this] {
             table->Close();
             table->Open();
             AddRecord("L", "other bytes");
         }},
        {"a read stream, the table loaded", false, bmRead,
         [this] {
             // The file name carries the process id. Its rows L and M replace A, B and C.
             const std::string file = "/tmp/quillmar-blob-stream-" + std::to_string(::getpid()) + ".DAT";
             WriteBytes(file, "Key\r\nL\r\nM\r\n");
             table->LoadFromDelimitedFile(file);
             std::filesystem::remove(file);
         }},
        {"a read stream, a link's ring shrinking", false, bmRead,
         [this] {
             // The stream's buffer is the last of three; the ring keeps only the active one.
             table->First();
             link->SetBufferCount(1);
         }},
        {"a read-write stream, the table destroyed", true, bmReadWrite,
         [this] {
             // The edit is cancelled before the table is deleted; `table` is then set to null, so
             // the checks below skip the table.
             table->Cancel();
             delete table;
             table = nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs in its own child, so records added there never reach the parent, and
        // every case starts from an empty table.
        EXPECT_IN_CHILD_PROCESS([&] {
            source = new TDataSource(&owner);
            source->SetDataSet(table);
            link = std::make_unique<TDataLink>();
            link->SetDataSource(source);
            // Three buffers give A, B and C one each; after Last, C's is the active one, at index
            // 2.
            link->SetBufferCount(3);
            AddRecord("A", "first");
            AddRecord("B", "second");
            AddRecord("C", "0123456789");
            table->Last();
            if (c.edit) table->Edit();
            std::unique_ptr<TStream> stream = Open(c.mode);
            ASSERT_TRUE(stream);
            EXPECT_EQ(stream->Size(), 10);
            EXPECT_EQ(link->ActiveRecord(), 2);
            c.release();
            char out[32] = {};
            stream->SetPosition(0);
            // Reads, Size and Write all give 0. WriteBuffer, which needs every byte written,
            // raises EWriteError instead.
            EXPECT_EQ(stream->Read(out, sizeof out), 0);
            EXPECT_EQ(stream->Size(), 0);
            EXPECT_EQ(stream->Write("xyz", 3), 0);
            EXPECT_THROW(stream->WriteBuffer("xyz", 3), EWriteError);
            stream.reset();  // the destructor touches nothing that is gone
            // Only a table that still exists and is open is checked for a leaked "xyz" or a mark.
            if (table && table->Active()) {
                EXPECT_FALSE(Data->Modified());
                for (table->First(); !table->Eof(); table->Next())
                    EXPECT_NE(Data->AsString(), "xyz") << Key->AsString();
            }
            link.reset();
        });
    }
}

TEST_F(BlobTable, AWriteStreamThatOutlivesItsPostLeavesNoModifiedMark) {
    AddRecord("K", "old");
    struct Case {
        const char* what;
        bool post;  // ends the edit by Post, else by Cancel
        std::string stored;
    };
    // "posted" keeps the written "new", and "cancelled" the old value.
    for (const Case& c : {Case{"posted", true, "new"}, Case{"cancelled", false, "old"}}) {
        SCOPED_TRACE(c.what);
        table->Edit();
        {
            std::unique_ptr<TStream> stream = Open(bmWrite);
            stream->WriteBuffer("new", 3);
            if (c.post)
                table->Post();
            else
                table->Cancel();
            changes = 0;
            // Written after the edit ended: refused, not kept in the browsed buffer.
            EXPECT_EQ(stream->Write("late", 4), 0);
        }
        // Destroying the stream after the edit ended sent no change notice.
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(table->State(), dsBrowse);
        EXPECT_FALSE(Data->Modified());
        EXPECT_EQ(Data->AsString(), c.stored);
        EXPECT_EQ(Bytes(Stored(0)), c.stored);
        // A write in browse state is refused as before any edit.
        EXPECT_EQ(DatabaseErrorOf([&] { Data->SetAsString("browse"); }), "Dataset not in edit or insert mode");
        EXPECT_EQ(Data->AsString(), c.stored);
        table->Edit();
        // Restores "old" so the next case starts from the same stored value.
        Data->SetAsString("old");
        table->Post();
    }
}
