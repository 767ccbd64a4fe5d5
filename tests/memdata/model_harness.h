// The model-based test's harness: the TdxMemData beside the model, which performs each
// operation on the table and on the model and compares the two after every step.
// Included by model_test.cpp only.
#pragma once

#include "tests/memdata/model_table.h"

namespace {
// --- The engine side -----------------------------------------------------------------------


std::string Expect(const std::string& what, const std::string& engine, const std::string& model) {
    // An empty result means agreement; Apply uses it for error texts, where two empty texts mean
    // neither side failed.
    if (engine == model) return {};
    return what + ": table gives " + Quote(engine) + ", model expects " + Quote(model);
}

std::string TempPath() {
    // Built once per process; the process id keeps parallel runs from sharing one file.
    static const std::string path =
        (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
        "/quillmar_model_" + std::to_string(::getpid()) + ".txt";
    return path;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The value as a search key: no value gives Null, and a date goes as its day number in a double.
Variant ToVariant(int f, const Value& v) {
    if (!v.has) return Null();
    switch (kInfo[f].kind) {
        case Kind::Text: return Variant(v.text);
        case Kind::Integer: return Variant(static_cast<int>(v.number));
        case Kind::Float: return Variant(v.real);
        case Kind::Boolean: return Variant(v.number != 0);
        case Kind::Date: return Variant(static_cast<double>(v.number));
    }
    return Null();
}

// What LookupValue returns for a stored cell: the cell's bytes as the field type's variant.
Variant CellVariant(int f, const Value& v) {
    // A cell without a value still gives its type's empty value: "", 0, 0.0, false, or
    // kNullDateValue for dates.
    switch (kInfo[f].kind) {
        case Kind::Text: return Variant(v.has ? v.text : std::string());
        case Kind::Integer: return Variant(static_cast<int>(v.has ? v.number : 0));
        case Kind::Float: return Variant(v.has ? v.real : 0.0);
        case Kind::Boolean: return Variant(v.has && v.number != 0);
        case Kind::Date: return Variant(v.has ? static_cast<double>(v.number) : kNullDateValue);
    }
    return Null();
}

// The type is part of the text so that int 1 and double 1 read apart in a message.
std::string VariantText(const Variant& v) {
    switch (v.Type()) {
        case varNull: return "Null";
        case varString: return Quote(v.AsString());
        case varInteger: return "int " + std::to_string(v.AsInt64());
        case varBoolean: return v.AsBoolean() ? "true" : "false";
        case varDouble: return "double " + FloatToStr(v.AsDouble());
        case varArray: return "array";
    }
    return "?";
}

class Harness {
public:
    // `ring` record buffers: 1 as for the window's edit boxes, more as for a grid.
    explicit Harness(int ring) {
        // The table and every field and source below are created with owner as their owner.
        table = new TdxMemData(&owner);
        table->SetName(kTableName);
        for (int f = 0; f < kFieldCount; ++f) {
            TField* field = nullptr;
            switch (kInfo[f].kind) {
                case Kind::Text: {
                    auto* s = new TStringField(&owner);
                    // Only text fields get a size; SetValue and PositionOfValue cut the model's
                    // text to the same kInfo size.
                    s->SetSize(kInfo[f].size);
                    field = s;
                    break;
                }
                case Kind::Integer:
                    field = kInfo[f].autoInc ? new TAutoIncField(&owner) : new TIntegerField(&owner);
                    break;
                case Kind::Float: field = new TFloatField(&owner); break;
                case Kind::Boolean: field = new TBooleanField(&owner); break;
                case Kind::Date: field = new TDateField(&owner); break;
            }
            field->SetFieldName(kInfo[f].name);
            // A calculated field: its value comes from the handler set below, and its changes do
            // not mark the record modified.
            if (kInfo[f].calculated) field->SetFieldKind(fkCalculated);
            field->SetDataSet(table);
            fields[f] = field;
        }
        // Twice follows Qty: a Qty of 7 shows 14.
        table->SetOnCalcFields([this](TDataSet*) { fields[kTwice]->SetAsInteger(fields[kQty]->AsInteger() * 2); });
        // The RecId entry is the table's own field, not one built in the loop.
        fields[kRecId] = table->RecIdField();
        note = new TMemoField(&owner);
        note->SetFieldName("Note");
        note->SetDataSet(table);
        // Five indexes, none active at first; the sequences switch between them.
        const TdxSortKeyFunction reversed = [](std::string_view text) { return std::string(text.rbegin(), text.rend()); };
        for (const IndexDef& def : kIndexes) {
            std::vector<TdxIndexField> parts;
            for (const IndexPart& part : def.parts) {
                TdxSortOptions options;
                if (part.desc) options.Include(soDesc);
                if (part.fold) options.Include(soCaseInsensitive);
                // Each part takes its field's name, its sort options, and the reversing key
                // function only where the part asks for it.
                parts.emplace_back(kInfo[part.field].name, options, part.reversedKey ? reversed : nullptr);
            }
            table->AddIndex(def.name, parts);
        }
        // Opened only after all fields and indexes are attached.
        table->Open();
        // With one buffer no link joins at first; SetRing can join one later.
        if (ring > 1) {
            auto* source = new TDataSource(&owner);
            source->SetDataSet(table);
            link.SetDataSource(source);
            link.SetBufferCount(ring);
        }
        ringSize = ring;
    }
    ~Harness() {
        // The link lets go of its source before the members go, and this process's saved file is
        // removed.
        link.SetDataSource(nullptr);
        std::remove(TempPath().c_str());
    }

    // The model's stored records, which match the table's count once Compare has passed.
    long StoredRecords() const { return static_cast<long>(m.recs.size()); }

    // Runs one operation on the table and the model, then compares them; returns what
    // differs, empty when they agree.
    std::string Step(const Op& op) {
        // Compare runs only when the operation itself agreed; an exception from either becomes the
        // problem text.
        std::string problem;
        try {
            problem = Apply(op);
            if (problem.empty()) problem = Compare();
        } catch (const std::exception& e) {
            problem = std::string("exception while comparing: ") + e.what();
        }
        return problem;
    }

private:
    // The model that every operation is applied to beside the table.
    Model m;
    TComponent owner{nullptr};
    TdxMemData* table = nullptr;
    // One slot more than kFieldCount, since CompareStore walks the fields up to and including
    // kFieldCount.
    TField* fields[kFieldCount + 1] = {};
    TMemoField* note = nullptr;
    // Joined to the table only when the ring is above one or SetRing asks for it.
    TDataLink link;
    // The buffer count last asked for, so that SetRing can tell a change.
    int ringSize = 1;
    // What a handler that re-enters the table found wrong, and whether OnValidate's lookup
    // is compared in this operation (only SetValue assigns with the model's pending
    // record unchanged).
    std::string handlerProblem;
    bool validateChecked = false;

    void SetHandler(int h) {
        // 0 removes the filter; any other number installs one that copies Qty, Name and Flag of
        // the current record into a Rec and asks the model's Accepts, so the table and the model
        // decide by the same rule, on those three fields alone.
        if (!h) {
            table->SetOnFilterRecord(nullptr);
            return;
        }
        table->SetOnFilterRecord([this, h](TDataSet*, bool& accept) {
            Rec r;
            r.v[kQty].has = !fields[kQty]->IsNull();
            r.v[kQty].number = fields[kQty]->AsInteger();
            r.v[kName] = TextValue(fields[kName]->AsString());
            r.v[kFlag].has = !fields[kFlag]->IsNull();
            r.v[kFlag].number = fields[kFlag]->AsBoolean();
            accept = Accepts(h, r);
        });
    }

    void SetField(int f, const Value& v) {
        // Integers go through int32_t, booleans as nonzero, dates as their day number in a double.
        TField* field = fields[f];
        switch (kInfo[f].kind) {
            case Kind::Text: field->SetAsString(v.text); break;
            case Kind::Integer: field->SetAsInteger(static_cast<int32_t>(v.number)); break;
            case Kind::Float: field->SetAsFloat(v.real); break;
            case Kind::Boolean: field->SetAsBoolean(v.number != 0); break;
            case Kind::Date: field->SetAsDateTime(static_cast<double>(v.number)); break;
        }
    }

    // The error the table raises when a value is set while browsing, with the table name in front.
    std::string NotEditing() const { return std::string(kTableName) + ": " + DbMsg::NotEditing; }

    std::string Apply(const Op& op) {
        std::string e;
        std::string expected;
        // A problem from the last operation must not be reported again.
        handlerProblem.clear();
        // Only during SetValue does OnValidate compare its lookup; the flag is cleared right
        // after, so later handler calls skip the comparison.
        validateChecked = op.kind == OpKind::SetValue;
        const std::string problem = ApplyOp(op, e, expected);
        validateChecked = false;
        // Reports come in this order: a mismatch ApplyOp found itself, then one a handler found,
        // then a difference in error text.
        if (!problem.empty()) return problem;
        if (!handlerProblem.empty()) return handlerProblem;
        return Expect("error", e, expected);
    }

    // The handlers that look up the same table while its record is posted or a value is
    // checked: the lookup sees the stored records (never the pending one) and posts
    // nothing. The model has not yet taken the operation when they run.
    void SetPostCheck(bool on) {
        // Off clears both handlers; on makes BeforePost always compare and OnValidate compare only
        // while validateChecked is set.
        if (!on) {
            table->SetBeforePost(nullptr);
            fields[kName]->SetOnValidate(nullptr);
            return;
        }
        table->SetBeforePost([this](TDataSet*) { CheckHeldLookup("BeforePost", true); });
        fields[kName]->SetOnValidate([this](TField*) { CheckHeldLookup("OnValidate", validateChecked); });
    }

    // Runs a Lookup on Code from inside a handler and records in handlerProblem where it differs
    // from the model's stored records.
    void CheckHeldLookup(const char* where, bool compare) {
        if (table->BulkUpdate()) return;  // a load's or a refresh's own posts
        // The key is the pending record's Code as the model holds it, since the model has not
        // taken the operation yet.
        const Value key = m.pending.v[kCode];
        Variant result;
        // The lookup runs even when it is not compared, so the handler always enters the table
        // again.
        const std::string e = ErrorOf([&] { result = table->Lookup("Code", ToVariant(kCode, key), "Name"); });
        // Only the first problem of an operation is kept.
        if (!compare || !handlerProblem.empty()) return;
        int target = -1;
        m.LocateOne(kCode, key, 0, &target, false);
        // The Name of the stored record the model finds, or an empty string when none matches.
        const Variant want =
            target >= 0 ? CellVariant(kName, CellOf(m.recs[static_cast<size_t>(target)], kName)) : Variant(std::string());
        // Beyond the result, the lookup must leave the table in the edit or insert state the model
        // holds.
        if (!e.empty())
            handlerProblem = std::string("the lookup in ") + where + " fails: " + e;
        else if (result.Type() != want.Type() || result != want)
            handlerProblem = std::string("the lookup in ") + where + " gives " + VariantText(result) +
                             ", model expects " + VariantText(want);
        else if (table->State() != (m.state == Model::Editing ? dsEdit : dsInsert))
            handlerProblem = std::string("the lookup in ") + where + " ended the pending record";
    }

    std::string ApplyOp(const Op& op, std::string& e, std::string& expected) {
        // Each case runs the operation on the table, keeping its error text in e, and on the
        // model, which gives the error the table should raise in expected; a case returns early
        // only for a mismatch the error texts cannot show.
        switch (op.kind) {
            case OpKind::Insert:
                e = ErrorOf([&] { table->Insert(); });
                expected = m.Insert(false);
                break;
            case OpKind::Append:
                e = ErrorOf([&] { table->Append(); });
                expected = m.Insert(true);
                break;
            case OpKind::Edit:
                e = ErrorOf([&] { table->Edit(); });
                expected = m.Edit();
                break;
            case OpKind::SetReadOnly:
                table->SetReadOnly(op.a != 0);
                m.readOnly = op.a != 0;
                break;
            case OpKind::SetValue:
            case OpKind::ClearValue: {
                // The key is computed for ClearValue too, but only SetValue uses it; ClearValue
                // stores an empty Value.
                const Value v = KeyValue(op.field, op.a);
                e = ErrorOf([&] {
                    if (op.kind == OpKind::ClearValue)
                        fields[op.field]->Clear();
                    else
                        SetField(op.field, v);
                });
                // While browsing, only the error is expected and the model's pending record stays
                // as it is.
                if (m.state == Model::Browsing) {
                    expected = NotEditing();
                } else {
                    Value stored;
                    if (op.kind == OpKind::SetValue) {
                        stored = v;
                        // Text is cut to the field size: with a size of 10, a 14-character value
                        // is stored as its first 10 characters.
                        if (kInfo[op.field].kind == Kind::Text)
                            stored.text = stored.text.substr(0, static_cast<size_t>(kInfo[op.field].size));
                    }
                    m.pending.v[op.field] = stored;
                    // Only a data field's change marks the record modified.
                    if (!kInfo[op.field].calculated) m.modified = true;
                }
                break;
            }
            case OpKind::BlobWrite:
            case OpKind::BlobPatch: {
                // A write replaces the whole note; a patch seeks to op.a and overwrites from
                // there.
                const bool patch = op.kind == OpKind::BlobPatch;
                const std::string& bytes = kNotes[static_cast<size_t>(patch ? op.b : op.a)];
                e = ErrorOf([&] {
                    auto stream = table->CreateBlobStream(note, patch ? bmReadWrite : bmWrite);
                    if (patch) stream->Seek(op.a, soFromBeginning);
                    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
                });
                if (m.state == Model::Browsing) {
                    // The blob error carries no table name, and none is expected while the model
                    // has no active record.
                    if (m.active) expected = DbMsg::NotEditing;
                } else {
                    std::string& value = m.pending.note;
                    if (!patch) {
                        value = bytes;
                    } else if (!bytes.empty()) {
                        // A patch past the end pads with zero bytes: note "abc" patched with "xy"
                        // at 5 becomes "abc", two zero bytes, then "xy", 7 bytes in all.
                        const size_t end = static_cast<size_t>(op.a) + bytes.size();
                        if (value.size() < end) value.resize(end, '\0');
                        value.replace(static_cast<size_t>(op.a), bytes.size(), bytes);
                    }
                    // A read-write stream that writes nothing changes nothing.
                    if (!patch || !bytes.empty()) m.modified = true;
                }
                break;
            }
            case OpKind::Post:
                e = ErrorOf([&] { table->Post(); });
                // Posting while browsing is an error; the model's Post runs in every state.
                if (m.state == Model::Browsing) expected = NotEditing();
                m.Post();
                break;
            case OpKind::Cancel:
                e = ErrorOf([&] { table->Cancel(); });
                // Cancel expects no error in any state.
                m.Cancel();
                break;
            case OpKind::Delete:
                e = ErrorOf([&] { table->Delete(); });
                expected = m.Delete();
                break;
            case OpKind::First:
                e = ErrorOf([&] { table->First(); });
                m.First();
                break;
            case OpKind::Last:
                e = ErrorOf([&] { table->Last(); });
                m.Last();
                break;
            case OpKind::Next:
                e = ErrorOf([&] { table->Next(); });
                m.MoveBy(1);
                break;
            case OpKind::Prior:
                e = ErrorOf([&] { table->Prior(); });
                m.MoveBy(-1);
                break;
            case OpKind::MoveBy:
                e = ErrorOf([&] { table->MoveBy(op.a); });
                m.MoveBy(op.a);
                break;
            case OpKind::SetRecNo:
                e = ErrorOf([&] { table->SetRecNo(op.a); });
                m.MoveToRecordNumber(op.a);
                break;
            case OpKind::TakeBookmark: {
                const TBookmark b = table->GetBookmark();
                // An empty bookmark counts as 0.
                const int32_t id = b.Empty() ? 0 : b.AsInt();
                if (id != m.Bookmark())
                    return "GetBookmark gives " + std::to_string(id) + ", model expects " +
                           std::to_string(m.Bookmark());
                // Kept for GotoBookmark and for the bookmark checks at the end of Compare.
                m.bookmarks.push_back(id);
                break;
            }
            case OpKind::GotoBookmark: {
                // op.a modulo the count picks a bookmark already taken; with none taken, 0 gives
                // an empty bookmark.
                const int32_t id =
                    m.bookmarks.empty() ? 0 : m.bookmarks[static_cast<size_t>(op.a) % m.bookmarks.size()];
                e = ErrorOf([&] { table->GotoBookmark(id ? TBookmark::FromInt(id) : TBookmark()); });
                expected = m.GotoBookmark(id);
                break;
            }
            case OpKind::Refresh:
                e = ErrorOf([&] { table->Refresh(); });
                m.Refresh();
                break;
            case OpKind::Scan: {
                // Mismatches found in the walk go in problem, apart from e, which keeps an
                // exception's text.
                std::string problem;
                e = ErrorOf([&] {
                    table->First();
                    m.First();
                    const auto vis = m.VisibleIndexes();
                    size_t k = 0;
                    // Each visible record must come in the model's order, with RecNo k + 1.
                    for (; !table->Eof(); table->Next(), ++k) {
                        const int32_t id = table->GetBookmark().AsInt();
                        if (k >= vis.size() || m.recs[static_cast<size_t>(vis[k])].id != id) {
                            problem = "scan: visible record " + std::to_string(k + 1) + " is record " +
                                      std::to_string(id);
                            return;
                        }
                        if (table->RecNo() != static_cast<int>(k) + 1) {
                            problem = "scan: RecNo of visible record " + std::to_string(k + 1) +
                                      " is " + std::to_string(table->RecNo());
                            return;
                        }
                    }
                    if (k != vis.size())
                        problem = "scan: " + std::to_string(k) + " records visited, model has " +
                                  std::to_string(vis.size());
                });
                if (!problem.empty()) return problem;
                // The model's Last mirrors where the walk leaves the table.
                m.Last();
                break;
            }
            case OpKind::Reopen:
                e = ErrorOf([&] {
                    // The model's Reopen mirrors the close and open.
                    table->Close();
                    table->Open();
                });
                m.Reopen();
                break;
            case OpKind::SetRing: {
                // A link that joins or changes its buffers; a pending edit or insert stays
                // as it is, a browsing table reads its buffers again around the record.
                if (!link.DataSource()) {
                    auto* source = new TDataSource(&owner);
                    source->SetDataSet(table);
                    link.SetDataSource(source);
                }
                const int before = ringSize;
                // Kept even when SetBufferCount fails.
                ringSize = op.a;
                e = ErrorOf([&] { link.SetBufferCount(op.a); });
                // Only a change in buffer count while browsing makes the model resync; a pending
                // record is left alone.
                if (before != ringSize && m.state == Model::Browsing) m.Resync();
                break;
            }
            case OpKind::SetPostCheck: SetPostCheck(op.a != 0); break;
            case OpKind::SetSortedField:
                e = ErrorOf([&] { table->SetSortedField(kSortNames[static_cast<size_t>(op.a)]); });
                m.SetSortedField(kSortNames[static_cast<size_t>(op.a)]);
                break;
            case OpKind::SetIndex: {
                // -1 sets the empty name.
                const std::string name = op.a < 0 ? "" : kIndexes[static_cast<size_t>(op.a)].name;
                e = ErrorOf([&] { table->SetIndexName(name); });
                m.SetIndex(op.a);
                break;
            }
            case OpKind::SetSortOptions: {
                TdxSortOptions options;
                if (op.a & 1) options.Include(soDesc);
                if (op.a & 2) options.Include(soCaseInsensitive);
                e = ErrorOf([&] { table->SetSortOptions(options); });
                m.SetSortOptions(op.a);
                break;
            }
            case OpKind::SetFilter:
                // A SetHandler failure shows up in e like a table error.
                e = ErrorOf([&] { SetHandler(op.a); });
                m.SetHandler(op.a);
                break;
            case OpKind::RemoveFilter:
                e = ErrorOf([&] { SetHandler(0); });
                m.SetHandler(0);
                break;
            case OpKind::Locate: {
                const Value key = KeyValue(op.field, op.a);
                bool result = false;
                e = ErrorOf([&] { result = table->Locate(kInfo[op.field].name, ToVariant(op.field, key), Options(op)); });
                // Compared only when the table raised no error; a differing error shows up through
                // expected instead.
                const bool want = m.LocateOne(op.field, key, op.options, nullptr);
                if (e.empty() && result != want)
                    return std::string("Locate returns ") + (result ? "true" : "false");
                break;
            }
            case OpKind::LocateMulti: {
                // Two-field searches; a key with no second field names a field 'Nope' and expects
                // its not-found error, with 1 as the second key.
                const MultiKey& k = kMultiKeys[static_cast<size_t>(op.a)];
                const Value k1 = KeyValue(k.first, op.b);
                const Value k2 = k.second >= 0 ? KeyValue(k.second, op.c) : NumberValue(1);
                const Variant keys = VarArrayOf({ToVariant(k.first, k1), k.second >= 0 ? ToVariant(k.second, k2) : Variant(1)});
                bool result = false;
                e = ErrorOf([&] { result = table->Locate(k.names, keys, Options(op)); });
                // The model ends its pending edit for any multi-field Locate.
                m.EndPendingEdit();
                if (k.second < 0) {
                    expected = std::string(kTableName) + ": Field 'Nope' not found";
                } else if (!k1.has || !k2.has) {
                    // A key with no value cannot be cast, and that cast error is expected.
                    expected = Msg::VarTypeCastError;
                } else {
                    const bool want = m.LocateTwo(k.first, k1, k.second, k2, op.options, nullptr);
                    if (e.empty() && result != want)
                        return std::string("Locate returns ") + (result ? "true" : "false");
                }
                break;
            }
            case OpKind::Lookup: {
                const Value key = KeyValue(op.field, op.a);
                const std::string& resultName = kResultNames[static_cast<size_t>(op.b)];
                Variant result;
                e = ErrorOf([&] { result = table->Lookup(kInfo[op.field].name, ToVariant(op.field, key), resultName); });
                // -1 when the name is not among the fields; then the no-match default below stays.
                const int resultField = FieldIndexOf(resultName);
                // The table's no-match result: an empty string for a text result field, false
                // otherwise.
                Variant want = resultField >= 0 && kInfo[resultField].kind == Kind::Text ? Variant(std::string())
                                                                                          : Variant(false);
                if (resultField != -1) {  // the result field exists
                    int target = -1;
                    // Searched with no options, whatever op.options holds.
                    m.LocateOne(op.field, key, 0, &target);
                    if (target >= 0 && resultField >= 0)
                        want = CellVariant(resultField, CellOf(m.recs[static_cast<size_t>(target)], resultField));
                }
                if (e.empty() && (result.Type() != want.Type() || result != want))
                    return "Lookup gives " + VariantText(result) + ", model expects " + VariantText(want);
                break;
            }
            case OpKind::PositionOfValue: {
                // 99 from RandomOp: the key becomes the string "x".
                const bool bad = op.a == 99;
                const Value key = KeyValue(op.field, op.a);
                int32_t result = 0;
                e = ErrorOf([&] {
                    result = table->PositionOfValue(kInfo[op.field].name, bad ? Variant("x") : ToVariant(op.field, key));
                });
                // Any PositionOfValue ends the pending edit in the model; a read-only table then
                // fails and the model does not resync.
                m.EndPendingEdit();
                if (m.readOnly) {
                    expected = m.ReadOnlyError();
                    break;
                }
                m.Resync();
                // "x" cannot be converted for integer and float fields, and the error names the
                // field.
                if (bad && kInfo[op.field].kind != Kind::Text) {
                    expected = kInfo[op.field].kind == Kind::Integer
                                   ? "'x' is not a valid integer value for field '" + std::string(kInfo[op.field].name) + "'"
                               : kInfo[op.field].kind == Kind::Float
                                   ? "'x' is not a valid floating point value for field '" + std::string(kInfo[op.field].name) + "'"
                                   : "?";
                    break;
                }
                // For text fields "x" is searched like any text, cut to the field size.
                Value block = bad ? TextValue("x") : key;
                if (kInfo[op.field].kind == Kind::Text && block.has)
                    block.text = block.text.substr(0, static_cast<size_t>(kInfo[op.field].size));
                int32_t want = -1;
                // The answer is the first 1-based position in the active order whose cell equals
                // the key under the model's case folding, -1 when none does.
                const auto order = m.Order();
                for (size_t i = 0; i < order.size(); ++i)
                    if (CompareValue(op.field, block, CellOf(m.recs[static_cast<size_t>(order[i])], op.field), m.Fold()) == 0) {
                        want = static_cast<int32_t>(i) + 1;
                        break;
                    }
                if (e.empty() && result != want)
                    return "PositionOfValue gives " + std::to_string(result) + ", model expects " +
                           std::to_string(want);
                break;
            }
            case OpKind::Save:
            case OpKind::SaveLoad: {
                // The old file goes first, so that a failed save is never compared with stale
                // text.
                std::remove(TempPath().c_str());
                e = ErrorOf([&] { table->SaveToDelimitedFile(TempPath()); });
                const std::string text = m.Save();
                if (e.empty()) {
                    const std::string written = ReadFile(TempPath());
                    // The file must match the model's text byte for byte.
                    if (written != text) return "saved file is " + Quote(written) + ", model expects " + Quote(text);
                }
                // A load follows only for SaveLoad, and only after a save that worked.
                if (!e.empty() || op.kind == OpKind::Save) break;
                e = ErrorOf([&] { table->LoadFromDelimitedFile(TempPath()); });
                m.LoadSaved();
                break;
            }
            case OpKind::Count: break;
        }
        return {};
    }

    // Bit 1 is case-insensitive, bit 2 partial key.
    static TLocateOptions Options(const Op& op) {
        TLocateOptions options;
        if (op.options & 1) options.Include(loCaseInsensitive);
        if (op.options & 2) options.Include(loPartialKey);
        return options;
    }

    std::string CompareField(const std::string& what, int f, const Value& want) {
        TField* field = fields[f];
        // A mismatch in null state; the text form is compared only after.
        if (field->IsNull() == want.has)
            return what + " " + kInfo[f].name + (want.has ? " is null" : " has a value");
        if (field->AsString() != TextOf(f, want))
            return what + " " + kInfo[f].name + " reads " + Quote(field->AsString()) + ", model " +
                   Quote(TextOf(f, want));
        return {};
    }

    // The whole comparison after a step.
    std::string Compare() {
        // Checks run from the broad to the narrow: state, stored records, counts, Bof and Eof, the
        // shown record, RecNo, then bookmarks; the first difference ends the comparison.
        const int state = table->State();
        const int wantState = m.state == Model::Browsing ? dsBrowse : m.state == Model::Editing ? dsEdit : dsInsert;
        if (state != wantState)
            return "State is " + std::to_string(state) + ", model " + std::to_string(wantState);
        if (auto p = CompareStore(); !p.empty()) return p;

        const int visible = m.VisibleCount();
        if (table->RecordCount() != visible)
            return "RecordCount is " + std::to_string(table->RecordCount()) + ", model " + std::to_string(visible);
        if (table->Bof() != m.bof) return std::string("Bof is ") + (table->Bof() ? "true" : "false");
        if (table->Eof() != m.eof) return std::string("Eof is ") + (table->Eof() ? "true" : "false");

        // The current record as the fields show it.
        const Rec* shown = m.state == Model::Browsing ? m.Active() : &m.pending;
        // While browsing with an active record, the model must find that record.
        if (m.state == Model::Browsing && m.active != 0 && !shown) return "model lost its active record";
        // No bookmark is compared while inserting.
        if (m.state != Model::Inserting) {
            const int32_t id = table->GetBookmark().Empty() ? 0 : table->GetBookmark().AsInt();
            if (id != m.Bookmark())
                return "current record is " + std::to_string(id) + ", model " + std::to_string(m.Bookmark());
        }
        const Rec blank;
        // With no shown record, every field must read as null and the note as empty.
        const Rec& r = shown ? *shown : blank;
        for (int f = 0; f < kFieldCount; ++f)
            if (auto p = CompareField("current", f, r.v[f]); !p.empty()) return p;
        if (shown && fields[kRecId]->AsInteger() != r.recId)
            return "current RecId is " + std::to_string(fields[kRecId]->AsInteger()) + ", model " +
                   std::to_string(r.recId);
        if (note->AsString() != r.note) return "current Note is " + Quote(note->AsString()) + ", model " + Quote(r.note);

        // RecNo: the active record's number; while inserting, that of the record the new
        // one goes before, or one past the end when appending.
        int wantRecNo = 0;
        // With 4 visible records an append expects RecNo 5, and an insert before the third visible
        // record expects 3.
        if (m.state == Model::Inserting)
            wantRecNo = m.insertAt == Model::Before ? m.VisiblePos(m.insertBefore) + 1
                        : m.insertAt == Model::AtEof ? visible + 1
                        : visible > 0                ? 1
                                                     : 0;
        else
            wantRecNo = m.active ? m.VisiblePos(m.active) + 1 : visible > 0 ? 1 : 0;
        if (table->RecNo() != wantRecNo)
            return "RecNo is " + std::to_string(table->RecNo()) + ", model " + std::to_string(wantRecNo);

        // Every bookmark taken so far, and their order.
        for (size_t i = 0; i < m.bookmarks.size(); ++i) {
            const int32_t id = m.bookmarks[i];
            const TBookmark b = id ? TBookmark::FromInt(id) : TBookmark();
            const int at = m.IndexOf(id);
            // Valid only for a nonzero id whose record is stored and visible.
            const bool valid = id && at >= 0 && m.Visible(m.recs[static_cast<size_t>(at)]);
            if (table->BookmarkValid(b) != valid)
                return "BookmarkValid(" + std::to_string(id) + ") is " + (valid ? "false" : "true");
            // Each bookmark is compared with the next one taken, the last with the first; with one
            // taken, it meets itself and expects 0.
            const int32_t other = m.bookmarks[(i + 1) % m.bookmarks.size()];
            const TBookmark ob = other ? TBookmark::FromInt(other) : TBookmark();
            // An empty bookmark compares above any other, and two empty ones are equal; for two
            // records the result is 1 when other comes earlier in the active order, so order
            // positions 0 for record 9 and 2 for record 5 give CompareBookmarks(5, 9) = 1.
            int want = 0;
            if (!id || !other)
                want = !id && !other ? 0 : !id ? 1 : -1;
            else if (id != other)
                want = m.OrderPos(other) < m.OrderPos(id) ? 1 : -1;
            if (table->CompareBookmarks(b, ob) != want)
                return "CompareBookmarks(" + std::to_string(id) + ", " + std::to_string(other) + ") is " +
                       std::to_string(table->CompareBookmarks(b, ob)) + ", model " + std::to_string(want);
        }
        return {};
    }

    // The stored records, read from the engine's lists and columns.
    std::string CompareStore() {
        // Probe reads the engine's own lists, so these checks see every stored record, visible or
        // not.
        const int n = Probe::StoredRecordCount(*table);
        if (n != static_cast<int>(m.recs.size()))
            return "stored records: " + std::to_string(n) + ", model " + std::to_string(m.recs.size());
        if (Probe::LastRecId(*table) != m.lastRecId)
            return "LastRecId is " + std::to_string(Probe::LastRecId(*table)) + ", model " +
                   std::to_string(m.lastRecId);
        const auto& ids = Probe::RecordIds(*table);
        const auto& blobs = Probe::BlobRecords(*table);
        if (static_cast<int>(ids.size()) != n) return "RecordIds has " + std::to_string(ids.size()) + " entries";
        if (static_cast<int>(blobs.size()) != n) return "BlobRecords has " + std::to_string(blobs.size()) + " entries";
        TdxMemFields& columns = Probe::MemFields(*table);
        // The engine's positions are those of the active order; the physical order is
        // checked by identifiers.
        std::vector<int32_t> physical;
        for (const Rec& r : m.recs) physical.push_back(r.id);
        if (Probe::PhysicalRecordIds(*table) != physical) return "the physical order differs";
        const auto order = m.Order();
        for (int i = 0; i < n; ++i) {
            // The engine's position i holds the model record at order[i].
            const Rec& r = m.recs[static_cast<size_t>(order[static_cast<size_t>(i)])];
            const std::string at = "position " + std::to_string(i) + ": ";
            if (ids[static_cast<size_t>(i)] != r.id)
                return at + "identifier " + std::to_string(ids[static_cast<size_t>(i)]) + ", model " + std::to_string(r.id);
            // The loop goes up to kFieldCount, the extra slot included.
            for (int f = 0; f <= kFieldCount; ++f) {
                const TdxMemField* column = columns.FindColumn(fields[f]);
                if (!column) return std::string("no column for ") + kInfo[f].name;
                const Value want = CellOf(r, f);
                const uint8_t* data = column->StoredData(i);
                const bool has = column->StoredHasValue(i) != 0;
                if (has != want.has) return at + kInfo[f].name + (has ? " has a value" : " has no value");
                Value got;
                got.has = has;
                switch (kInfo[f].kind) {
                    case Kind::Text:
                        // Text is the bytes up to the first zero, within DataSize.
                        got.text.assign(reinterpret_cast<const char*>(data),
                                        strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(column->DataSize())));
                        break;
                    case Kind::Integer: {
                        int32_t v = 0;
                        std::memcpy(&v, data, 4);
                        got.number = v;
                        break;
                    }
                    // Float takes 8 bytes, Boolean a 2-byte integer, and Date a 4-byte day count
                    // shifted by DateDelta.
                    case Kind::Float: std::memcpy(&got.real, data, 8); break;
                    case Kind::Boolean: {
                        int16_t v = 0;
                        std::memcpy(&v, data, 2);
                        got.number = v != 0;
                        break;
                    }
                    case Kind::Date: {
                        int32_t v = 0;
                        std::memcpy(&v, data, 4);
                        got.number = v - DateDelta;
                        break;
                    }
                }
                if (!has) {
                    // A cell with no value must hold only zero bytes, and its value is not
                    // compared.
                    for (int k = 0; k < column->DataSize(); ++k)
                        if (data[k]) return at + kInfo[f].name + " has no value but non-zero bytes";
                    continue;
                }
                // Compared by TextOf, the same text form CompareField uses.
                if (TextOf(f, got) != TextOf(f, want))
                    return at + kInfo[f].name + " is " + Describe(f, got) + ", model " + Describe(f, want);
            }
            const TBlobArray* values = blobs[static_cast<size_t>(i)].get();
            // The note is the record's first blob; no array, an empty array or a null first entry
            // all read as an empty note.
            const std::string stored = values && !values->empty() && (*values)[0] ? *(*values)[0] : std::string();
            if (stored != r.note) return at + "Note is " + Quote(stored) + ", model " + Quote(r.note);
        }
        std::vector<int32_t> wantList;
        // The engine keeps a list only while a filter handler is set: the 1-based positions, in
        // active order, of the records the model marks listed.
        if (m.handler)
            for (int i = 0; i < n; ++i)
                if (m.recs[static_cast<size_t>(order[static_cast<size_t>(i)])].listed) wantList.push_back(i + 1);
        if (Probe::FilterList(*table) != wantList) {
            std::string s = "FilterList is";
            for (int32_t e : Probe::FilterList(*table)) s += " " + std::to_string(e);
            s += ", model";
            for (int32_t e : wantList) s += " " + std::to_string(e);
            return s;
        }
        // No lookup may leave a target behind between operations.
        if (Probe::LookupTarget(*table) != -1)
            return "LookupTarget is " + std::to_string(Probe::LookupTarget(*table)) + " at rest";
        if (Probe::FilterActive(*table) != m.filterActive)
            return std::string("FilterActive is ") + (m.filterActive ? "false" : "true");
        return {};
    }
};

}  // namespace
