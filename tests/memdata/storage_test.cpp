// Value cells, value columns, the record buffer layout and field values in buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/memdata/registration_fixture.h"

// --- Value cells -----------------------------------------------------------------------

TEST(ValueCell, KeepsOnlyTheMeaningfulBytesAndReadsBackTheFullForm) {
    // Each case gives the full-width source bytes, whether they are text, and how many of them the
    // cell is expected to keep; any byte past storedLength must read back as zero.
    struct Case {
        const char* name;
        std::vector<uint8_t> source;
        bool isText;
        int storedLength;
    };
    // Text keeps everything up to and including its first zero, so {'a','b',0,'x','y','z'} keeps 3
    // bytes and 'x','y','z' read back as zeros. A leading zero keeps nothing. A non-text value
    // with all-zero bytes keeps nothing, while {1,0,0,0} keeps its full width of 4.
    const std::vector<Case> cases = {
        {"short text keeps text and zero", {'a', 'b', 0, 'x', 'y', 'z'}, true, 3},
        {"text without zero keeps all", {'a', 'b', 'c', 'd'}, true, 4},
        {"long text goes to the heap", std::vector<uint8_t>(40, 'q'), true, 40},
        {"empty text keeps nothing", {0, 'g', 'a', 'r'}, true, 0},
        {"integer keeps its width", {1, 0, 0, 0}, false, 4},
        {"zero integer keeps nothing", {0, 0, 0, 0}, false, 0},
        {"decimal record on the heap", std::vector<uint8_t>(34, 7), false, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The full source width is passed as the cell size, and CopyTo later writes exactly that
        // many bytes.
        const int size = static_cast<int>(c.source.size());
        // HasValue is expected to be 1 for every case here, even those that keep zero bytes,
        // because a source pointer was given.
        TdxMemFieldRec cell(size, c.source.data(), c.isText);
        EXPECT_EQ(cell.HasValue(), 1);
        EXPECT_EQ(cell.StoredLength(), c.storedLength);
        // Prefilling with 0xEE shows that CopyTo writes the zero tail itself rather than leaving
        // the destination untouched.
        std::vector<uint8_t> out(static_cast<size_t>(size), 0xEE);
        cell.CopyTo(out.data(), size);
        std::vector<uint8_t> expected = c.source;
        // The expected image is the source with every byte from storedLength on set to zero. For
        // the "ab\0xyz" case, indexes 3 to 5 become 0.
        for (int i = c.storedLength; i < size; ++i) expected[static_cast<size_t>(i)] = 0;
        EXPECT_EQ(out, expected);
        // A move takes the bytes along and leaves an empty cell behind.
        TdxMemFieldRec moved(std::move(cell));
        // The moved-to cell must give back the same full-width image, so the kept bytes and their
        // length travel with the move.
        std::vector<uint8_t> again(static_cast<size_t>(size), 0xEE);
        moved.CopyTo(again.data(), size);
        EXPECT_EQ(again, expected);
        // Reading the moved-from cell afterwards checks that the move left it empty, not sharing
        // the old storage.
        EXPECT_EQ(cell.StoredLength(), 0);
    }
}

// A null source yields a cell with no value. Its bytes still read back as zeros at width 34, the
// widest size used in these cases.
TEST(ValueCell, WithoutSourceIsZeroAndNull) {
    TdxMemFieldRec cell(34, nullptr, false);
    EXPECT_EQ(cell.HasValue(), 0);
    EXPECT_EQ(cell.StoredLength(), 0);
    uint8_t out[34];
    // 0xAB is a marker: every byte must be overwritten with zero by CopyTo.
    std::memset(out, 0xAB, sizeof out);
    cell.CopyTo(out, 34);
    for (uint8_t b : out) EXPECT_EQ(b, 0);
    // The data of an empty cell can be read at the widest fixed width.
    for (int i = 0; i < 34; ++i) EXPECT_EQ(cell.Data()[i], 0);
}

TEST(ValueCell, AssignReplacesHeapAndInlineValuesAlike) {
    // Only the last of the 100 bytes is zero, so the text keeps all 100 bytes, counting that zero.
    std::vector<uint8_t> longText(100, 'L');
    longText.back() = 0;
    TdxMemFieldRec cell(100, longText.data(), true);
    const uint8_t shortText[100] = {'s', 0};
    // Assigning "s" plus its zero over a heap-held value must shrink the kept length to 2.
    cell.Assign(shortText, 100, true);
    EXPECT_EQ(cell.StoredLength(), 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(cell.Data()), "s");
    // Growing back to 100 bytes checks that Assign can move a cell from short storage back to long
    // storage.
    cell.Assign(longText.data(), 100, true);
    EXPECT_EQ(cell.StoredLength(), 100);
    EXPECT_EQ(cell.HasValue(), 1);
    // A default-constructed cell receives the long value by move assignment and must report its
    // full length.
    TdxMemFieldRec other;
    other = std::move(cell);
    EXPECT_EQ(other.StoredLength(), 100);
}

// --- Layout ----------------------------------------------------------------------------

TEST_F(RegistrationTable, LaysOutTheRecordBufferAsTheWorkedExample) {
    // Each slot is a has-value byte followed by its data. The offsets give slot widths by
    // difference: RecId 5, ProductID 17, and RegKey 22 (382 minus 360). The 4-byte identifier
    // follows at 382, the bookmark flag at 386, and the blob area starts at 387. There are no blob
    // fields, so the buffer ends there.
    table->Open();
    EXPECT_EQ(Probe::RecordSize(*table), 382);
    EXPECT_EQ(Probe::RecordDataSize(*table), 382);
    EXPECT_EQ(Probe::BlobAreaOffset(*table), 387);
    EXPECT_EQ(Probe::BufferSize(*table), 387u);
    const std::vector<TField*> fields = {table->RecIdField(), ProductID, ProductName, FirstName,
                                         Surname, EmailAddress, RegKey};
    const std::vector<int> offsets = {0, 5, 22, 49, 76, 103, 360};
    // There is one column for each data or RecId field, and each column sits in the same order as
    // its slot.
    ASSERT_EQ(Probe::MemFields(*table).Count(), 7);
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(Probe::SlotOffset(*table, fields[i]), offsets[i]) << fields[i]->FieldName();
        EXPECT_EQ(Probe::MemFields(*table).Column(static_cast<int>(i))->Field(), fields[i]);
    }

    // The identifier and the bookmark flag sit right after the slots.
    AppendProducts({"P1"});
    // After the append, the active buffer holds the posted record with identifier 1.
    TRecordBuffer buffer = Probe::ActiveBuffer(*table);
    int32_t id = 0;
    std::memcpy(&id, buffer + 382, 4);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(buffer[386], bfCurrent);
    // The has-value byte sits at the slot offset, and the text starts at offset 6, one byte later.
    EXPECT_EQ(buffer[5], 1);  // ProductID has a value
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer + 6), "P1");
}

// With only the built-in RecId field, the record is its 5-byte slot. The identifier takes bytes 5
// to 8, the flag takes byte 9, and the blob area starts at 10.
TEST(TableLayout, RecIdOnlyTable) {
    TComponent owner(nullptr);
    auto* table = new TdxMemData(&owner);
    ASSERT_EQ(table->FieldCount(), 1);
    EXPECT_EQ(table->Fields()[0], table->RecIdField());
    EXPECT_EQ(table->RecIdField()->FieldName(), "RecId");
    EXPECT_EQ(table->RecIdField()->Name(), "RecId");
    EXPECT_EQ(table->RecIdField()->FieldKind(), fkCalculated);
    EXPECT_FALSE(table->RecIdField()->Visible());
    // Opening builds the layout, so the size probes are only read after Open.
    table->Open();
    EXPECT_EQ(Probe::RecordSize(*table), 5);
    EXPECT_EQ(Probe::BlobAreaOffset(*table), 10);
    EXPECT_EQ(Probe::BufferSize(*table), 10u);

    // A fresh buffer that has been through InitBuffer must be all zeros across its full 10 bytes.
    TRecordBuffer buffer = Probe::Allocate(*table);
    Probe::InitBuffer(*table, buffer);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], 0);
    table->Append();
    table->Post();
    // Fetching the current record fills the slot, the identifier and the bookmark flag.
    ASSERT_EQ(Probe::Fetch(*table, buffer, gmCurrent, true), grOK);
    EXPECT_EQ(buffer[9], bfCurrent);
    EXPECT_EQ(Probe::BufferRecordId(*table, buffer), 1);
    int32_t recId = 0;
    // RecId's own data, at bytes 1 to 4 after its has-value byte, matches the record identifier at
    // bytes 5 to 8.
    std::memcpy(&recId, buffer + 1, 4);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(recId, 1);
    // Fewer than two columns: nothing to clear.
    const std::vector<uint8_t> before(buffer, buffer + 10);
    Probe::ClearCalculatedFields(*table, buffer);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), before);
    // Release frees the buffer and also nulls the caller's pointer, which the next check relies
    // on.
    Probe::Release(*table, buffer);
    EXPECT_EQ(buffer, nullptr);
}

// The memo adds a blob slot after the blob offset instead of a column. The 2-byte string gives a
// 4-byte slot, so the identifier lands at the odd offset 9, the flag at 13, and the blob area at
// 14.
TEST(TableLayout, BlobSlotsAreOwnedByTheBufferAndReportValues) {
    TComponent owner(nullptr);
    auto* table = new TdxMemData(&owner);
    auto* name = new TStringField(&owner);
    name->SetFieldName("Name");
    name->SetSize(2);  // RecordSize 5 + 4 = 9: an odd offset for the identifier
    name->SetDataSet(table);
    auto* memo = new TMemoField(&owner);
    memo->SetFieldName("Notes");
    memo->SetDataSet(table);
    table->Open();
    EXPECT_EQ(Probe::RecordSize(*table), 9);
    EXPECT_EQ(Probe::BlobAreaOffset(*table), 14);
    EXPECT_EQ(Probe::MemFields(*table).Count(), 2);  // the memo has no column
    EXPECT_EQ(table->BlobFieldCount(), 1);
    // The buffer must have room for at least one TBlobValue after the blob offset.
    EXPECT_GE(Probe::BufferSize(*table), 14 + sizeof(TBlobValue));

    table->Append();
    TRecordBuffer buffer = Probe::ActiveBuffer(*table);
    Probe::BufferRecordId(*table, buffer);  // aligned access under the sanitizer
    TBlobValue* slots = Probe::BlobSlots(*table, buffer);
    // A null blob slot and a shared empty string both read as no value; only non-empty text
    // reports a value.
    EXPECT_FALSE(Probe::ReadFieldValue(*table, memo, nullptr));
    slots[0] = std::make_shared<const std::string>("");
    EXPECT_FALSE(Probe::ReadFieldValue(*table, memo, nullptr));
    slots[0] = std::make_shared<const std::string>("note");
    EXPECT_TRUE(Probe::ReadFieldValue(*table, memo, nullptr));
    // The slot is reset before Cancel so the active buffer holds no value set by the test.
    slots[0].reset();
    // A blank buffer lets go of its blob values; a released one frees them.
    TRecordBuffer spare = Probe::Allocate(*table);
    // A newly allocated buffer starts with empty blob slots.
    TBlobValue* spareSlots = Probe::BlobSlots(*table, spare);
    EXPECT_FALSE(spareSlots[0]);
    spareSlots[0] = std::make_shared<const std::string>("held");
    // The weak pointer shows whether InitBuffer dropped the buffer's reference: it expires only if
    // no owner is left.
    std::weak_ptr<const std::string> watch = spareSlots[0];
    Probe::InitBuffer(*table, spare);
    EXPECT_FALSE(spareSlots[0]);
    EXPECT_TRUE(watch.expired());
    spareSlots[0] = std::make_shared<const std::string>("held again");
    // Releasing a buffer whose slot still holds a value must free that value along with the
    // buffer.
    Probe::Release(*table, spare);
    table->Cancel();
}

// --- Columns ---------------------------------------------------------------------------

TEST_F(RegistrationTable, ColumnsRaiseTheListIndexErrorForBadIndexes) {
    // With two stored records, the valid record indexes are 0 and 1, and the seven columns are
    // numbered 0 to 6.
    table->Open();
    AppendProducts({"A", "B"});
    TdxMemFields& fields = Probe::MemFields(*table);
    TdxMemField* column = fields.FindColumn(ProductID);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->Table(), table);
    std::vector<uint8_t> buffer(Probe::BufferSize(*table));
    // The helper turns an EListError into its message text, and returns "no error" when the body
    // completes.
    auto message = [](auto&& body) -> std::string {
        try {
            body();
        } catch (const EListError& e) {
            return e.Message();
        }
        return "no error";
    };
    // Each failing call names the bad index in the message, whether it is too large or negative.
    EXPECT_EQ(message([&] { column->StoredData(2); }), "List index out of bounds (2)");
    EXPECT_EQ(message([&] { column->StoredHasValue(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(message([&] { column->SetStoredHasValue(5, 1); }), "List index out of bounds (5)");
    EXPECT_EQ(message([&] { fields.CopyRecordToBuffer(buffer.data(), 2); }),
              "List index out of bounds (2)");
    EXPECT_EQ(message([&] { fields.CopyBufferToRecord(buffer.data(), 2); }),
              "List index out of bounds (2)");
    EXPECT_EQ(message([&] { fields.DeleteStoredRecord(-2); }), "List index out of bounds (-2)");
    EXPECT_EQ(message([&] { fields.InsertRecordFromBuffer(buffer.data(), 3, false); }),
              "List index out of bounds (3)");
    EXPECT_EQ(message([&] { fields.Column(7); }), "List index out of bounds (7)");
    // The failed calls must leave the stored records as they were.
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "B"}));
    // -1 does nothing for CopyBufferToRecord.
    fields.CopyBufferToRecord(buffer.data(), -1);
    EXPECT_EQ(StoredProducts(), (std::vector<std::string>{"A", "B"}));
}

// The inserted record goes in front of the existing one, so the record stored as "A" moves to
// index 1.
TEST_F(RegistrationTable, InsertingFromABufferStoresZerosForNullSlotsAndMinusOneGoesFirst) {
    table->Open();
    AppendProducts({"A"});
    TdxMemFields& fields = Probe::MemFields(*table);
    std::vector<uint8_t> buffer(Probe::BufferSize(*table), 0);
    const int slot = Probe::SlotOffset(*table, ProductID);
    // A has-value byte of zero must make the insert store zeros, whatever data bytes follow in the
    // buffer.
    buffer[static_cast<size_t>(slot)] = 0;  // no value, yet garbage data bytes
    std::memcpy(buffer.data() + slot + 1, "junk", 5);
    fields.InsertRecordFromBuffer(buffer.data(), -1, false);
    TdxMemField* column = fields.FindColumn(ProductID);
    ASSERT_EQ(column->Values().size(), 2u);
    EXPECT_EQ(column->StoredHasValue(0), 0);
    EXPECT_EQ(column->StoredData(0)[0], 0);
    EXPECT_EQ(column->StoredHasValue(1), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(column->StoredData(1)), "A");
    // Inserting through the field list adds one value to every column, so all columns stay the
    // same length.
    for (int i = 0; i < fields.Count(); ++i)
        EXPECT_EQ(fields.Column(i)->Values().size(), 2u);  // every column grew
    // Keep the physical lists in step before the table uses them again.
    Probe::SetRecordId(*table, 0, 99);
}

// The layout is fixed at Open: columns are neither added for a late field nor brought back for a
// removed one until the table is reopened.
TEST_F(RegistrationTable, AnOpenTableNeverGrowsColumnsBeyondItsLayout) {
    table->Open();
    AppendProducts({"A"});
    TdxMemFields& fields = Probe::MemFields(*table);
    // A field cannot join an open table, and its arrival adds nothing.
    auto* late = new TStringField(&owner);
    late->SetFieldName("Late");
    // The error text starts with the table's name, dxMemData1, which is set by the fixture.
    EXPECT_EQ(DatabaseErrorOf([&] { late->SetDataSet(table); }),
              "dxMemData1: Cannot perform this operation on an open dataset");
    EXPECT_EQ(fields.Count(), 7);
    // Reported as inserted while it has no column, a field of the table gets none.
    fields.RemoveColumn(RegKey);
    ASSERT_EQ(fields.Count(), 6);
    // The notice for a field that is already in the table but has no column adds no column.
    Probe::NotifyComponent(*table, RegKey, opInsert);
    EXPECT_EQ(fields.Count(), 6);
    EXPECT_TRUE(RegKey->IsNull());
    table->Edit();
    // A write to a field without a column is dropped without an error, and the field still reads
    // as null.
    RegKey->SetAsString("ignored");
    EXPECT_TRUE(RegKey->IsNull());
    table->Post();
    EXPECT_EQ(ProductID->AsString(), "A");
    // Opening again lays the table out with every field.
    table->Close();
    // Reopening rebuilds the columns from the table's fields, so RegKey's column returns.
    table->Open();
    EXPECT_EQ(fields.Count(), 7);
}

// --- Field values ----------------------------------------------------------------------

TEST(FieldValues, NullWriteZeroesTheWholeSlotAndPostsAnEmptyCell) {
    // The table holds RecId and one integer field, so the integer slot starts at 5.
    TComponent owner(nullptr);
    auto* table = new TdxMemData(&owner);
    table->SetName("dxMemData1");
    auto* count = new TIntegerField(&owner);
    count->SetFieldName("Count");
    count->SetDataSet(table);
    table->Open();
    table->Append();
    // 0x01020304 has no zero byte, so with the has-value byte set all 5 slot bytes are non-zero
    // before the clear.
    count->SetAsInteger(0x01020304);
    table->Post();
    table->Edit();
    TRecordBuffer buffer = Probe::ActiveBuffer(*table);
    const int slot = Probe::SlotOffset(*table, count);
    ASSERT_EQ(slot, 5);
    for (int i = 0; i < 5; ++i) EXPECT_NE(buffer[slot + i], 0);
    // Clearing the field zeroes the has-value byte and all 4 data bytes.
    count->Clear();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(buffer[slot + i], 0);
    EXPECT_FALSE(Probe::ReadFieldValue(*table, count, nullptr));
    // 77 is a marker: the read copies the zeroed data bytes into out even though it returns false.
    int32_t out = 77;
    EXPECT_FALSE(Probe::ReadFieldValue(*table, count, &out));
    EXPECT_EQ(out, 0);  // the data bytes are copied whatever the has-value byte says
    // Posting the cleared record stores a cell with no value and zero data bytes.
    table->Post();
    TdxMemField* column = Probe::MemFields(*table).FindColumn(count);
    EXPECT_EQ(column->StoredHasValue(0), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(column->StoredData(0)[i], 0);
    EXPECT_TRUE(count->IsNull());
}

// On an empty, open table, reads report no value, and writes are refused because the table is not
// in edit or insert mode.
TEST_F(RegistrationTable, WritesOutsideEditingAreRefusedAndReadsOfAnEmptyTableYieldNothing) {
    table->Open();
    char text[16] = "X";
    EXPECT_FALSE(Probe::ReadFieldValue(*table, ProductID, text));
    EXPECT_TRUE(ProductID->IsNull());
    EXPECT_EQ(DatabaseErrorOf([&] { ProductID->SetAsString("X"); }),
              "dxMemData1: Dataset not in edit or insert mode");
    AppendProducts({"A"});
    // 387 bytes is the full buffer of this layout, so the snapshot covers every slot, the
    // identifier and the flag.
    const std::vector<uint8_t> before(Probe::ActiveBuffer(*table), Probe::ActiveBuffer(*table) + 387);
    // The refusal covers the RecId field as well as an ordinary data field, and neither attempt
    // changes the buffer.
    for (TField* field : {static_cast<TField*>(ProductID), static_cast<TField*>(table->RecIdField())})
        EXPECT_EQ(DatabaseErrorOf([&] { Probe::WriteFieldValue(*table, field, nullptr); }),
                  "dxMemData1: Dataset not in edit or insert mode");
    EXPECT_EQ(std::vector<uint8_t>(Probe::ActiveBuffer(*table), Probe::ActiveBuffer(*table) + 387),
              before);
    EXPECT_EQ(ProductID->AsString(), "A");
}

// A write made in filter state is accepted without an error, but it is not seen by later reads, it
// does not fire OnChange, and it does not change the record.
TEST_F(RegistrationTable, FilteringStateAcceptsWritesButStoresNothing) {
    table->Open();
    AppendProducts({"A"});
    int changes = 0;
    ProductID->SetOnChange([&](TField*) { ++changes; });
    const char value[16] = "Z";
    // InState runs the body with the table in dsFilter and then returns to browse.
    Probe::InState(*table, dsFilter, [&] {
        Probe::WriteFieldValue(*table, ProductID, value);
        EXPECT_FALSE(Probe::ReadFieldValue(*table, ProductID, nullptr));
    });
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(ProductID->AsString(), "A");
    // In edit state the same write is stored and announced.
    table->Edit();
    Probe::WriteFieldValue(*table, ProductID, value);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ProductID->AsString(), "Z");
    EXPECT_TRUE(table->Modified());
    table->Cancel();
    EXPECT_EQ(ProductID->AsString(), "A");
}

TEST_F(RegistrationTable, CalculatedValuesFollowTheStateRules) {
    // One calculated field and one lookup field, each of size 10, are added before Open so that
    // they get slots.
    auto* full = new TStringField(&owner);
    full->SetFieldName("FullName");
    full->SetSize(10);
    full->SetFieldKind(fkCalculated);
    full->SetDataSet(table);
    auto* looked = new TStringField(&owner);
    looked->SetFieldName("Looked");
    looked->SetSize(10);
    looked->SetFieldKind(fkLookup);
    looked->SetDataSet(table);
    table->Open();
    AppendProducts({"A"});
    const char ten[11] = "calc";
    const int32_t id = 42;

    table->Edit();
    TRecordBuffer buffer = Probe::ActiveBuffer(*table);
    // In edit state, writes to both the calculated field and the lookup field are stored in the
    // active buffer.
    Probe::WriteFieldValue(*table, full, ten);
    Probe::WriteFieldValue(*table, looked, ten);
    EXPECT_EQ(full->AsString(), "calc");
    EXPECT_EQ(looked->AsString(), "calc");

    // While the framework calculates fields, the clearing does nothing.
    const std::vector<uint8_t> before(buffer, buffer + 387);
    // The buffer is unchanged afterwards, which shows the clear is skipped in dsCalcFields.
    Probe::InState(*table, dsCalcFields, [&] { Probe::ClearCalculatedFields(*table, buffer); });
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 387), before);

    // In edit state the clearing zeroes the calculated slots from column 1 on: not RecId,
    // not the lookup field.
    Probe::ClearCalculatedFields(*table, buffer);
    // Only the calculated field is cleared: the lookup value, RecId and the data field keep their
    // values.
    EXPECT_TRUE(full->IsNull());
    EXPECT_EQ(looked->AsString(), "calc");
    EXPECT_EQ(table->RecIdField()->AsInteger(), 1);
    EXPECT_EQ(ProductID->AsString(), "A");
    // RecId can be written in edit state like any other slot.
    Probe::WriteFieldValue(*table, table->RecIdField(), &id);
    EXPECT_EQ(table->RecIdField()->AsInteger(), 42);
    table->Cancel();
}

// The OnCalcFields handler records two readings on each call: the calculated field after a write,
// and RecId after writing 9.
TEST_F(RegistrationTable, CalcStateWritesGoToTheCalcBufferAndLeaveCalculatedFieldsAlone) {
    auto* full = new TStringField(&owner);
    full->SetFieldName("FullName");
    full->SetSize(10);
    full->SetFieldKind(fkCalculated);
    full->SetDataSet(table);
    std::vector<std::string> seen;
    table->SetOnCalcFields([&](TDataSet*) {
        // Runs in the calculating-fields state after every fetch.
        full->SetAsString("ignored");
        // The calculated field still reads as empty here, so its write in this state was not kept.
        seen.push_back(full->AsString());
        const int32_t id = 9;
        Probe::WriteFieldValue(*table, table->RecIdField(), &id);
        // RecId still reads "1" after the write of 9, so the write did not reach the record being
        // read.
        seen.push_back(table->RecIdField()->AsString());
    });
    table->Open();
    AppendProducts({"A"});
    ASSERT_FALSE(seen.empty());
    // The readings come in pairs, one pair for each time OnCalcFields runs during Open and the
    // append.
    for (size_t i = 0; i < seen.size(); i += 2) {
        EXPECT_EQ(seen[i], "");
        EXPECT_EQ(seen[i + 1], "1");
    }
}
