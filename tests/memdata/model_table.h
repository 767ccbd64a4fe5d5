// The model-based test's reference model: the table's fields and the values they take,
// the comparisons the engine makes, the operations a sequence is made of, and the plain
// model of the stored records (in physical order, with their filter marks), the cursor and
// the edit in progress, which replays the documented procedures where the result depends
// on them (the quicksort's order of equal values, the reposition after a post, the
// bisection of a sorted locate). Included by model_test.cpp only.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "dataset/datasource.h"
#include "memdata/dxmdaset.h"
#include "tests/memdata/probe.h"
#include "tests/support.h"

namespace {

using Probe = TdxMemDataProbe;

// --- The table's fields -------------------------------------------------------------------

enum FieldIndex { kCode, kName, kQty, kPrice, kFlag, kDay, kSerial, kTwice, kFieldCount, kRecId = kFieldCount };
enum class Kind { Text, Integer, Float, Boolean, Date };

struct FieldInfo {
    const char* name;
    Kind kind;
    int size;
    bool autoInc = false;     // ftAutoInc: numbered by the post when empty
    bool calculated = false;  // fkCalculated: not in the file, refreshed by OnCalcFields
};

// Index kRecId stands for the table's own RecId field. Twice is a calculated field that
// OnCalcFields sets to twice Qty.
constexpr FieldInfo kInfo[kFieldCount + 1] = {
    {"Code", Kind::Text, 4},         {"Name", Kind::Text, 6},  {"Qty", Kind::Integer, 0},
    {"Price", Kind::Float, 0},       {"Flag", Kind::Boolean, 0}, {"Day", Kind::Date, 0},
    {"Serial", Kind::Integer, 0, true}, {"Twice", Kind::Integer, 0, false, true},
    {"RecId", Kind::Integer, 0, false, true},
};

// The field index of a name (any case), kRecId for RecId, -2 for the blob field, -1 for none.
int FieldIndexOf(const std::string& name) {
    for (int f = 0; f <= kFieldCount; ++f)
        if (SameText(name, kInfo[f].name)) return f;
    return SameText(name, "Note") ? -2 : -1;
}

constexpr const char* kTableName = "ModelTable";
constexpr double kNullDateValue = -693594.0;  // a stored day number 0

// One field's value. Text uses `text`; Integer, Boolean (0 or 1) and Date (days since
// 30 December 1899) use `number`; Float uses `real`.
struct Value {
    bool has = false;
    std::string text;
    int64_t number = 0;
    double real = 0;
};

Value TextValue(std::string s) { return Value{true, std::move(s), 0, 0}; }
Value NumberValue(int64_t n) { return Value{true, {}, n, 0}; }
Value RealValue(double d) { return Value{true, {}, 0, d}; }

// The values the sequences draw from: few, so that equal values, matches and misses are all
// common. Texts include one longer than its field, bytes above 0x7F and cases that differ.
const std::vector<Value>& Domain(int f) {
    static const std::vector<Value> code = {
        TextValue(""),   TextValue("a"),    TextValue("A"),     TextValue("b"),
        TextValue("ab"), TextValue("Ab"),   TextValue("abc"),   TextValue("abcd"),
        TextValue("abcde"), TextValue("1"), TextValue("\x81")};
    static const std::vector<Value> name = {
        TextValue(""),   TextValue("a"),       TextValue("B"),       TextValue("b"),
        TextValue("ab"), TextValue("AB"),      TextValue("abc"),     TextValue("z\xE9"),
        TextValue("Z\xC9"), TextValue("smith"), TextValue("Smithers")};
    static const std::vector<Value> qty = {NumberValue(-1), NumberValue(0), NumberValue(1),
                                           NumberValue(2),  NumberValue(3), NumberValue(1000)};
    static const std::vector<Value> price = {RealValue(-2.5), RealValue(0.0), RealValue(0.5),
                                             RealValue(1.0),  RealValue(3.25), RealValue(1e6)};
    static const std::vector<Value> flag = {NumberValue(0), NumberValue(1)};
    static const std::vector<Value> day = {NumberValue(-3), NumberValue(0), NumberValue(1),
                                           NumberValue(36000), NumberValue(45291)};
    static const std::vector<Value> serial = {NumberValue(1), NumberValue(5), NumberValue(10),
                                              NumberValue(100), NumberValue(-3)};
    static const std::vector<Value> twice = {NumberValue(0), NumberValue(4), NumberValue(7)};
    static const std::vector<Value> recId = {NumberValue(1), NumberValue(2), NumberValue(3),
                                             NumberValue(5), NumberValue(8), NumberValue(13)};
    switch (f) {
        case kCode: return code;
        case kName: return name;
        case kQty: return qty;
        case kPrice: return price;
        case kFlag: return flag;
        case kDay: return day;
        case kSerial: return serial;
        case kTwice: return twice;
        default: return recId;
    }
}

const std::vector<std::string> kNotes = {"", "x", "hello", std::string("\0\x01\xFF", 3),
                                         "0123456789"};

// Sort field names: fields by their names in any case, the hidden RecId, the blob field
// (which sorts nothing), a name of no field and the empty name.
const std::vector<std::string> kSortNames = {"", "Code", "Name", "name", "Qty", "Price",
                                             "Flag", "Day", "Serial", "RecId", "Note", "Nope"};

struct MultiKey {
    const char* names;
    int first, second;  // field indexes; -1 for a name that is no field
};
const std::vector<MultiKey> kMultiKeys = {
    {"Code;Name", kCode, kName}, {"Name;Qty", kName, kQty}, {" qty ; FLAG ", kQty, kFlag},
    {"Price;Day", kPrice, kDay}, {"Code;Nope", kCode, -1}};

const std::vector<std::string> kResultNames = {"Code",  "Name",   "Qty",  "Price", "Flag",
                                               "Day",   "Serial", "Twice", "RecId", "Note",
                                               "Nope", "Code;Name"};

// The table's indexes, made before it opens: fields with their direction, folding, and
// for Code a caller's sort key (the text reversed).
struct IndexPart {
    int field;
    bool desc = false;
    bool fold = false;
    bool reversedKey = false;
};
struct IndexDef {
    const char* name;
    std::vector<IndexPart> parts;
};
const std::vector<IndexDef> kIndexes = {
    {"ByName", {{kName, false, true}, {kQty, true}}},
    {"ByCode", {{kCode}}},
    {"ByDayPrice", {{kDay, true}, {kPrice}}},
    {"ByCodeKey", {{kCode, false, false, true}}},
    {"ByFlagSerial", {{kFlag, true}, {kSerial, false}}},
};

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

std::string Describe(int f, const Value& v) {
    if (!v.has) return "Null";
    switch (kInfo[f].kind) {
        case Kind::Text: return Quote(v.text);
        case Kind::Integer: return std::to_string(v.number);
        case Kind::Float: return FloatToStr(v.real);
        case Kind::Boolean: return v.number ? "true" : "false";
        case Kind::Date: return "day " + std::to_string(v.number);
    }
    return "?";
}

// The field's edit text for a value, as the field classes write it.
std::string TextOf(int f, const Value& v) {
    if (!v.has) return {};
    switch (kInfo[f].kind) {
        case Kind::Text: return v.text;
        case Kind::Integer: return IntToStr(v.number);
        case Kind::Float: return FloatToStr(v.real);
        case Kind::Boolean: return v.number ? "True" : "False";
        case Kind::Date: return DateToStr(static_cast<double>(v.number));
    }
    return {};
}

// --- Value comparison (the stored forms compare as the engine compares them) -------------

int Sign(int64_t v) { return (v > 0) - (v < 0); }

int CompareText(const std::string& a, const std::string& b, bool fold) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        auto x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
        if (fold) {
            if (x >= 'a' && x <= 'z') x -= 32;
            if (y >= 'a' && y <= 'z') y -= 32;
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return Sign(static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size()));
}

int CompareReal(double a, double b) { return a > b ? 1 : a == b ? 0 : -1; }

// A cell without a value compares by its zero bytes.
int CompareValue(int f, const Value& a, const Value& b, bool fold) {
    switch (kInfo[f].kind) {
        case Kind::Text: return CompareText(a.has ? a.text : "", b.has ? b.text : "", fold);
        case Kind::Integer:
        case Kind::Boolean: return Sign((a.has ? a.number : 0) - (b.has ? b.number : 0));
        case Kind::Float: return CompareReal(a.has ? a.real : 0, b.has ? b.real : 0);
        case Kind::Date:
            return CompareReal(a.has ? static_cast<double>(a.number) : kNullDateValue,
                               b.has ? static_cast<double>(b.number) : kNullDateValue);
    }
    return 0;
}

// 0 when the stored text matches the key under the locate options.
int MatchString(const std::string& key, const std::string& stored, bool partial, bool fold) {
    const size_t m = key.size(), n = stored.size();
    std::string s;
    if (n == m)
        s = stored;
    else if (n > m && partial)
        s = stored.substr(0, m);
    else
        return -1;
    for (size_t i = 0; i < m; ++i) {
        auto x = static_cast<uint8_t>(key[i]), y = static_cast<uint8_t>(s[i]);
        if (fold) {
            if (x >= 'a' && x <= 'z') x -= 32;
            if (y >= 'a' && y <= 'z') y -= 32;
        }
        if (x != y) return x - y;
    }
    return 0;
}

// --- The operations ------------------------------------------------------------------------

enum class OpKind : uint8_t {
    Insert, Append, Edit, SetValue, ClearValue, BlobWrite, BlobPatch, Post, Cancel, Delete,
    First, Last, Next, Prior, MoveBy, SetRecNo, TakeBookmark, GotoBookmark, Refresh, Scan,
    Reopen, SetSortedField, SetSortOptions, SetFilter, RemoveFilter, Locate, LocateMulti,
    Lookup, PositionOfValue, Save, SaveLoad, SetReadOnly, SetRing, SetPostCheck, SetIndex, Count
};

struct Op {
    OpKind kind = OpKind::First;
    int field = 0;  // a field index
    int a = 0, b = 0, c = 0;
    int options = 0;  // bit 0 loCaseInsensitive, bit 1 loPartialKey; sort options likewise
};

// A key drawn from the field's domain; -1 stands for Null.
Value KeyValue(int f, int index) {
    if (index < 0) return {};
    const auto& d = Domain(f);
    return d[static_cast<size_t>(index) % d.size()];
}

std::string LocateOptionsText(int options) {
    std::string out;
    if (options & 1) out += " loCaseInsensitive";
    if (options & 2) out += " loPartialKey";
    return out.empty() ? "" : " {" + out.substr(1) + "}";
}

std::string DescribeOp(const Op& op) {
    const std::string field = kInfo[op.field].name;
    switch (op.kind) {
        case OpKind::Insert: return "Insert";
        case OpKind::Append: return "Append";
        case OpKind::Edit: return "Edit";
        case OpKind::SetValue: return field + " := " + Describe(op.field, KeyValue(op.field, op.a));
        case OpKind::ClearValue: return field + ".Clear";
        case OpKind::BlobWrite: return "Note written " + Quote(kNotes[op.a]);
        case OpKind::BlobPatch:
            return "Note patched at " + std::to_string(op.a) + " with " + Quote(kNotes[op.b]);
        case OpKind::Post: return "Post";
        case OpKind::Cancel: return "Cancel";
        case OpKind::Delete: return "Delete";
        case OpKind::First: return "First";
        case OpKind::Last: return "Last";
        case OpKind::Next: return "Next";
        case OpKind::Prior: return "Prior";
        case OpKind::MoveBy: return "MoveBy " + std::to_string(op.a);
        case OpKind::SetRecNo: return "SetRecNo " + std::to_string(op.a);
        case OpKind::TakeBookmark: return "take bookmark";
        case OpKind::GotoBookmark: return "GotoBookmark (saved #" + std::to_string(op.a) + ")";
        case OpKind::Refresh: return "Refresh";
        case OpKind::Scan: return "scan First..Eof";
        case OpKind::Reopen: return "Close; Open";
        case OpKind::SetSortedField: return "SortedField := " + Quote(kSortNames[op.a]);
        case OpKind::SetSortOptions: {
            std::string s;
            if (op.a & 1) s += " soDesc";
            if (op.a & 2) s += " soCaseInsensitive";
            return "SortOptions := {" + (s.empty() ? "" : s.substr(1)) + "}";
        }
        case OpKind::SetFilter: return "OnFilterRecord := handler " + std::to_string(op.a);
        case OpKind::RemoveFilter: return "OnFilterRecord := none";
        case OpKind::Locate:
            return "Locate " + Quote(field) + " = " + Describe(op.field, KeyValue(op.field, op.a)) +
                   LocateOptionsText(op.options);
        case OpKind::LocateMulti: {
            const MultiKey& k = kMultiKeys[op.a];
            std::string s = "Locate " + Quote(k.names) + " = [";
            s += k.first >= 0 ? Describe(k.first, KeyValue(k.first, op.b)) : "1";
            s += ", ";
            s += k.second >= 0 ? Describe(k.second, KeyValue(k.second, op.c)) : "1";
            return s + "]" + LocateOptionsText(op.options);
        }
        case OpKind::Lookup:
            return "Lookup " + Quote(field) + " = " + Describe(op.field, KeyValue(op.field, op.a)) +
                   " -> " + Quote(kResultNames[op.b]);
        case OpKind::PositionOfValue:
            return "PositionOfValue " + Quote(field) + " " +
                   (op.a == 99 ? std::string("\"x\"") : Describe(op.field, KeyValue(op.field, op.a)));
        case OpKind::Save: return "SaveToDelimitedFile";
        case OpKind::SaveLoad: return "SaveToDelimitedFile; LoadFromDelimitedFile";
        case OpKind::SetReadOnly: return std::string("ReadOnly := ") + (op.a ? "true" : "false");
        case OpKind::SetRing: return "the link's BufferCount := " + std::to_string(op.a);
        case OpKind::SetPostCheck:
            return op.a ? "BeforePost and Name's OnValidate look up the pending Code"
                        : "BeforePost and Name's OnValidate removed";
        case OpKind::SetIndex: return "IndexName := " + Quote(op.a < 0 ? "" : kIndexes[static_cast<size_t>(op.a)].name);
        case OpKind::Count: break;
    }
    return "?";
}

// --- The reference model --------------------------------------------------------------------

struct Rec {
    int32_t id = 0;     // record identifier, the bookmark
    int32_t recId = 0;  // the RecId field's value
    std::array<Value, kFieldCount> v;
    std::string note;
    bool listed = false;  // has an entry in the filter list
};

Value CellOf(const Rec& r, int f) { return f == kRecId ? NumberValue(r.recId) : r.v[f]; }

// Filter handlers: each hides records by one field, reading it the usual way. Handler 4
// accepts everything.
bool Accepts(int handler, const Rec& r) {
    switch (handler) {
        case 1: return !(r.v[kQty].has && r.v[kQty].number == 2);
        case 2: {
            const std::string& s = r.v[kName].has ? r.v[kName].text : std::string();
            return s.empty() || (s[0] != 'a' && s[0] != 'A');
        }
        case 3: return !(r.v[kFlag].has && r.v[kFlag].number != 0);
        default: return true;
    }
}

class Model {
public:
    enum State { Browsing, Editing, Inserting };
    enum InsertAt { Before, AtBof, AtEof };

    std::vector<Rec> recs;  // physical order
    int handler = 0;
    bool filterActive = false;
    std::string sortedField;
    int sortOptions = 0;  // bit 0 soDesc, bit 1 soCaseInsensitive
    int32_t lastRecId = 0;
    State state = Browsing;
    int32_t active = 0;  // identifier of the active record, 0 without one
    bool bof = true, eof = true;
    Rec pending;
    bool modified = false;
    InsertAt insertAt = Before;
    int32_t insertBefore = 0;
    std::vector<int32_t> bookmarks;  // taken so far; 0 is the empty bookmark
    int32_t maxSerial = 0;           // the ftAutoInc column's counter
    bool readOnly = false;
    int index = -1;                  // the active index in kIndexes, -1 for the physical order

    bool Desc() const { return sortOptions & 1; }
    bool Fold() const { return sortOptions & 2; }

    bool Visible(const Rec& r) const { return !filterActive || r.listed; }

    // An index's order of two records: field by field (equal stored values: the one without
    // a value first; then the direction), then by identifier.
    static int IndexCompare(const IndexDef& def, const Rec& a, const Rec& b) {
        for (const IndexPart& part : def.parts) {
            const Value x = CellOf(a, part.field), y = CellOf(b, part.field);
            int c = 0;
            if (part.reversedKey) {
                const std::string p = x.has ? x.text : "", q = y.has ? y.text : "";
                c = CompareText(std::string(p.rbegin(), p.rend()), std::string(q.rbegin(), q.rend()), false);
            } else {
                c = CompareValue(part.field, x, y, part.fold);
            }
            if (c == 0) c = static_cast<int>(x.has) - static_cast<int>(y.has);
            if (c != 0) return part.desc ? -c : c;
        }
        return Sign(static_cast<int64_t>(a.id) - b.id);
    }
    // The records in the active order, as physical indexes.
    std::vector<int> Order() const {
        std::vector<int> out;
        for (size_t i = 0; i < recs.size(); ++i) out.push_back(static_cast<int>(i));
        if (index >= 0)
            std::sort(out.begin(), out.end(), [&](int a, int b) {
                return IndexCompare(kIndexes[static_cast<size_t>(index)], recs[static_cast<size_t>(a)],
                                    recs[static_cast<size_t>(b)]) < 0;
            });
        return out;
    }
    std::vector<int32_t> OrderIds() const {
        std::vector<int32_t> out;
        for (int i : Order()) out.push_back(recs[static_cast<size_t>(i)].id);
        return out;
    }
    // The record's position in the active order, -1 when not stored.
    int OrderPos(int32_t id) const {
        const auto ids = OrderIds();
        const auto it = std::find(ids.begin(), ids.end(), id);
        return it == ids.end() ? -1 : static_cast<int>(it - ids.begin());
    }
    // The visible records in the active order, and in the physical order (the file's).
    std::vector<int> VisibleIndexes() const {
        std::vector<int> out;
        for (int i : Order())
            if (Visible(recs[static_cast<size_t>(i)])) out.push_back(i);
        return out;
    }
    std::vector<int> PhysicalVisibleIndexes() const {
        std::vector<int> out;
        for (size_t i = 0; i < recs.size(); ++i)
            if (Visible(recs[i])) out.push_back(static_cast<int>(i));
        return out;
    }
    int VisibleCount() const { return static_cast<int>(VisibleIndexes().size()); }
    int IndexOf(int32_t id) const {
        for (size_t i = 0; i < recs.size(); ++i)
            if (recs[i].id == id) return static_cast<int>(i);
        return -1;
    }
    // 0-based position among the visible records, -1 when hidden or not stored.
    int VisiblePos(int32_t id) const {
        int pos = 0;
        for (int i : VisibleIndexes()) {
            if (recs[static_cast<size_t>(i)].id == id) return pos;
            ++pos;
        }
        return -1;
    }
    const Rec* Active() const {
        const int i = IndexOf(active);
        return i >= 0 ? &recs[static_cast<size_t>(i)] : nullptr;
    }
    void SetFlagsAfterResync() { bof = eof = VisibleCount() == 0; }

    // The field SortedField names, when it has a value column: a field index, kRecId, or none.
    std::optional<int> SortTarget() const {
        for (int f = 0; f <= kFieldCount; ++f)
            if (SameText(sortedField, kInfo[f].name)) return f;
        return std::nullopt;
    }

    // --- Editing ---
    void NewPending() {
        pending = Rec{};
        pending.recId = lastRecId + 1;
        modified = false;
    }

    // Posted when changed, cancelled when not.
    void EndPendingEdit() {
        if (state == Browsing) return;
        if (modified)
            Post();
        else
            Cancel();
    }

    std::string ReadOnlyError() const { return std::string(kTableName) + ": " + DbMsg::DataSetReadOnly; }

    std::string Insert(bool append) {
        EndPendingEdit();
        if (readOnly) return ReadOnlyError();
        const bool empty = VisibleCount() == 0;
        NewPending();
        state = Inserting;
        if (append) {
            insertAt = AtEof;
            bof = eof = false;
        } else if (empty || !Active()) {
            insertAt = AtBof;
            bof = eof = false;
        } else {
            insertAt = Before;
            insertBefore = active;
        }
        return {};
    }

    std::string Edit() {
        if (state != Browsing) return {};
        if (VisibleCount() == 0 || !Active()) return Insert(false);
        if (readOnly) return ReadOnlyError();
        pending = *Active();
        modified = false;
        state = Editing;
        return {};
    }

    // The refresh: OnCalcFields stores Twice into every visible record, then the framework
    // reads its record again.
    void Refresh() {
        EndPendingEdit();
        for (Rec& r : recs)
            if (Visible(r)) r.v[kTwice] = NumberValue(r.v[kQty].has ? r.v[kQty].number * 2 : 0);
        Resync();
    }

    // After the post or delete of the record that was at position k of the active order
    // `ids` (kept in it when still there, taken out when gone) and is hidden or gone now:
    // the next visible record, else the previous one, else none.
    void SettleNear(const std::vector<int32_t>& ids, size_t k, bool stillThere) {
        active = 0;
        const auto visible = [&](int32_t id) { return Visible(recs[static_cast<size_t>(IndexOf(id))]); };
        for (size_t j = k + (stillThere ? 1 : 0); j < ids.size(); ++j)
            if (visible(ids[j])) {
                active = ids[j];
                break;
            }
        if (!active)
            for (size_t j = std::min(k, ids.size()); j-- > 0;)
                if (visible(ids[j])) {
                    active = ids[j];
                    break;
                }
        SetFlagsAfterResync();
    }

    // The post's ftAutoInc pass: a value raises the counter, no value takes the next number.
    void NumberRecord(Rec& r) {
        Value& v = r.v[kSerial];
        if (v.has) {
            maxSerial = std::max<int32_t>(maxSerial, static_cast<int32_t>(v.number));
        } else {
            maxSerial = static_cast<int32_t>(static_cast<uint32_t>(maxSerial) + 1u);
            v = NumberValue(maxSerial);
        }
    }

    void Post() {
        if (state == Browsing) return;
        NumberRecord(pending);
        int i = 0;
        if (state == Editing) {
            i = IndexOf(active);
            Rec& r = recs[static_cast<size_t>(i)];
            r.v = pending.v;
            r.note = pending.note;
        } else {
            Rec r = pending;
            r.id = ++lastRecId;
            r.listed = handler != 0;
            // Under an index a new record joins the physical order at its end.
            i = index >= 0            ? static_cast<int>(recs.size())
                : insertAt == Before ? IndexOf(insertBefore)
                : insertAt == AtBof  ? 0
                                     : static_cast<int>(recs.size());
            recs.insert(recs.begin() + i, r);
        }
        const int32_t id = recs[static_cast<size_t>(i)].id;
        i = Reposition(i);
        if (handler && !Accepts(handler, recs[static_cast<size_t>(i)])) {
            recs[static_cast<size_t>(i)].listed = false;
            filterActive = true;
        }
        state = Browsing;
        modified = false;
        if (Visible(recs[static_cast<size_t>(i)])) {
            active = id;
            SetFlagsAfterResync();
        } else {
            const auto ids = OrderIds();
            SettleNear(ids, static_cast<size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin()), true);
        }
    }

    void Cancel() {
        if (state == Browsing) return;
        if (state == Inserting) {
            if (insertAt == Before) {
                active = insertBefore;
            } else if (insertAt == AtEof) {
                const auto vis = VisibleIndexes();
                active = vis.empty() ? 0 : recs[static_cast<size_t>(vis.back())].id;
            } else {
                active = 0;
            }
        }
        state = Browsing;
        modified = false;
        Resync();
    }

    // The framework reads its record again around the cursor: the same record, or from
    // before the first record the first visible one.
    void Resync() {
        if (!active) {
            const auto vis = VisibleIndexes();
            if (!vis.empty()) active = recs[static_cast<size_t>(vis.front())].id;
        }
        SetFlagsAfterResync();
    }

    // The expected error text, empty for none.
    std::string Delete() {
        if (state == Inserting) {
            Cancel();
            return {};
        }
        if (!Active()) return std::string(kTableName) + ": " + DbMsg::DataSetEmpty;
        std::vector<int32_t> ids = OrderIds();
        const auto k = static_cast<size_t>(std::find(ids.begin(), ids.end(), active) - ids.begin());
        recs.erase(recs.begin() + IndexOf(active));
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(k));
        state = Browsing;
        modified = false;
        SettleNear(ids, k, false);
        return {};
    }

    // --- Navigation ---
    void First() {
        EndPendingEdit();
        const auto vis = VisibleIndexes();
        active = vis.empty() ? 0 : recs[static_cast<size_t>(vis.front())].id;
        bof = true;
        eof = vis.empty();
    }
    void Last() {
        EndPendingEdit();
        const auto vis = VisibleIndexes();
        active = vis.empty() ? 0 : recs[static_cast<size_t>(vis.back())].id;
        eof = true;
        bof = vis.empty();
    }
    void MoveBy(int distance) {
        EndPendingEdit();
        if (!((distance > 0 && !eof) || (distance < 0 && !bof))) return;
        bof = eof = false;
        const auto vis = VisibleIndexes();
        int pos = VisiblePos(active);
        while (distance > 0) {
            if (pos < 0 || pos + 1 >= static_cast<int>(vis.size())) {
                eof = true;
                break;
            }
            ++pos;
            --distance;
        }
        while (distance < 0) {
            if (pos <= 0) {
                bof = true;
                break;
            }
            --pos;
            ++distance;
        }
        if (pos >= 0) active = recs[static_cast<size_t>(vis[static_cast<size_t>(pos)])].id;
    }
    // MoveToRecordNumber.
    void MoveToRecordNumber(int number) {
        EndPendingEdit();
        const auto vis = VisibleIndexes();
        if (number < 1 || number > static_cast<int>(vis.size())) return;
        active = recs[static_cast<size_t>(vis[static_cast<size_t>(number - 1)])].id;
        SetFlagsAfterResync();
    }
    std::string GotoBookmark(int32_t id) {
        if (id == 0) return {};
        EndPendingEdit();
        const int i = IndexOf(id);
        if (i < 0) return "Bookmark not found";
        // A hidden record leaves the cursor where it was, also when nothing is visible.
        if (Visible(recs[static_cast<size_t>(i)])) active = id;
        SetFlagsAfterResync();
        return {};
    }
    int32_t Bookmark() const { return state == Inserting ? 0 : (Active() ? active : 0); }

    // --- Sorting ---
    // The documented quicksort with its positional tie-break, on the records themselves.
    void SortRange(int left, int right, int f) {
        int i = left, j = right;
        const int p = (left + right) / 2;
        const Value pivot = CellOf(recs[static_cast<size_t>(p)], f);
        auto compare = [&](int at) {
            const int c = CompareValue(f, CellOf(recs[static_cast<size_t>(at)], f), pivot, Fold());
            if (c != 0) return Desc() ? -c : c;
            return at < p ? -1 : at > p ? 1 : 0;
        };
        do {
            while (compare(i) < 0) ++i;
            while (compare(j) > 0) --j;
            if (i <= j) {
                std::swap(recs[static_cast<size_t>(i)], recs[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (left < j) SortRange(left, j, f);
        if (i < right) SortRange(i, right, f);
    }

    // The posted record at i moves past strictly smaller (greater) neighbours only.
    int Reposition(int c) {
        const auto f = SortTarget();
        const int n = static_cast<int>(recs.size());
        if (!f || n < 2) return c;
        const int d = Desc() ? -1 : 1;
        const Value v = CellOf(recs[static_cast<size_t>(c)], *f);
        auto cmp = [&](int t) { return CompareValue(*f, v, CellOf(recs[static_cast<size_t>(t)], *f), Fold()); };
        int target = c;
        if (c > 0 && cmp(c - 1) == -d) {
            int t = c - 1;
            while (t >= 0 && cmp(t) == -d) --t;
            target = t + 1;
        } else if (c < n - 1 && cmp(c + 1) == d) {
            int t = c + 1;
            while (t < n && cmp(t) == d) ++t;
            target = t - 1;
        }
        if (target != c) {
            Rec r = recs[static_cast<size_t>(c)];
            recs.erase(recs.begin() + c);
            recs.insert(recs.begin() + target, r);
        }
        return target;
    }

    // Every record evaluated again; the cursor goes to the first visible record.
    void RebuildFilterList() {
        filterActive = false;
        for (Rec& r : recs) r.listed = false;
        if (!handler) return;
        int accepted = 0;
        for (Rec& r : recs) {
            r.listed = Accepts(handler, r);
            accepted += r.listed;
        }
        filterActive = accepted != static_cast<int>(recs.size());
        const auto vis = VisibleIndexes();
        active = vis.empty() ? 0 : recs[static_cast<size_t>(vis.front())].id;
        if (filterActive) {
            SetFlagsAfterResync();
        } else {
            bof = true;
            eof = vis.empty();
        }
    }

    void Resort() {
        const auto f = SortTarget();
        if (!f) return;
        // Without a handler the cursor keeps its record number.
        const int number = VisiblePos(active) + 1;
        if (recs.size() > 1) SortRange(0, static_cast<int>(recs.size()) - 1, *f);
        RebuildFilterList();
        if (!filterActive) MoveToRecordNumber(handler ? 1 : number);
    }

    void SetSortedField(const std::string& name) {
        if (name == sortedField) return;
        EndPendingEdit();
        sortedField = name;
        Resort();
    }
    void SetSortOptions(int options) {
        if (options == sortOptions) return;
        EndPendingEdit();
        sortOptions = options;
        Resort();
    }
    // The active index changes: the current record stays current, the framework reads its
    // buffers again around it.
    void SetIndex(int k) {
        if (k == index) return;
        EndPendingEdit();
        index = k;
        SetFlagsAfterResync();
    }
    void SetHandler(int h) {
        EndPendingEdit();
        const bool wasHiding = filterActive;
        handler = h;
        RebuildFilterList();
        // The records the old handler hid show again around the current record.
        if (!h && wasHiding) Resync();
    }

    // --- Searching ---
    // Bisection over the sort column; returns the index and whether the key was found.
    int FindSortedPosition(int f, const Value& key, bool& found) const {
        found = false;
        const int n = static_cast<int>(recs.size());
        if (n == 0) return -1;
        const bool desc = Desc();
        auto cell = [&](int i) { return CellOf(recs[static_cast<size_t>(i)], f); };
        const int first = CompareValue(f, cell(0), key, Fold());
        if ((!desc && first > 0) || (desc && first < 0)) return -1;
        const int last = CompareValue(f, key, cell(n - 1), Fold());
        if ((!desc && last > 0) || (desc && last < 0)) return n - 1;
        int lo = 0, hi = n - 1, previous = -1;
        do {
            if (hi - lo == 1) {
                if (lo == previous) lo = hi;
                if (hi == previous) hi = lo;
            }
            const int mid = lo + (hi - lo) / 2;
            previous = mid;
            int c = CompareValue(f, key, cell(mid), Fold());
            if (c == 0) break;
            if (desc) c = -c;
            if (c > 0)
                lo = mid;
            else
                hi = mid;
        } while (lo != hi);
        int index = previous;
        int c = CompareValue(f, key, cell(index), Fold());
        if (c == 0) {
            found = true;
        } else {
            if (desc) c = -c;
            if (index < n - 1 && c > 0) ++index;
        }
        return index;
    }

    // Among the texts equal to the key around the bisection's landing point (other
    // spellings under a case-insensitive sort), the first identical one, else the landing.
    int IdenticalNeighbour(int f, const Value& key, int index) const {
        auto cell = [&](int i) { return CellOf(recs[static_cast<size_t>(i)], f); };
        if (SameAsKey(f, cell(index), key)) return index;
        int first = index;
        while (first > 0 && CompareValue(f, cell(first - 1), key, Fold()) == 0) --first;
        for (int i = first; i < static_cast<int>(recs.size()) && CompareValue(f, cell(i), key, Fold()) == 0; ++i)
            if (SameAsKey(f, cell(i), key)) return i;
        return index;
    }

    static bool KeyTooLong(int f, const Value& key) {
        return kInfo[f].kind == Kind::Text && key.has &&
               static_cast<int>(key.text.size()) > kInfo[f].size;
    }

    bool KeyMatches(int f, const Value& key, const Rec& r, int options) const {
        if (KeyTooLong(f, key)) return false;
        const Value cell = CellOf(r, f);
        if (kInfo[f].kind == Kind::Text && options != 0)
            return MatchString(key.text, cell.has ? cell.text : "", options & 2, options & 1) == 0;
        return CompareValue(f, key, cell, Fold()) == 0;
    }

    // Variant equality of a record's field value with the key.
    static bool SameAsKey(int f, const Value& cell, const Value& key) {
        if (!cell.has) return false;
        switch (kInfo[f].kind) {
            case Kind::Text: return cell.text == key.text;
            case Kind::Float: return cell.real == key.real;
            default: return cell.number == key.number;
        }
    }

    // LocateRecord on one field. `target` receives the physical index in lookup mode; in
    // normal mode the cursor moves.
    bool LocateOne(int f, const Value& key, int options, int* target, bool endPendingEdit = true) {
        if (endPendingEdit) EndPendingEdit();
        const auto vis = VisibleIndexes();
        auto found = [&](size_t k) {
            if (target)
                *target = vis[k];
            else
                MoveToRecordNumber(static_cast<int>(k) + 1);
            return true;
        };
        if (!key.has) {
            for (size_t k = 0; k < vis.size(); ++k)
                if (!CellOf(recs[static_cast<size_t>(vis[k])], f).has) return found(k);
            return false;
        }
        if (KeyTooLong(f, key)) return false;
        const auto sortTarget = SortTarget();
        // Under an index the bisection of its first field finds what the scan below finds.
        if (sortTarget && *sortTarget == f && !filterActive && index < 0) {
            bool hit = false;
            int index = FindSortedPosition(f, key, hit);
            if (index < 0) return false;
            if (hit && kInfo[f].kind == Kind::Text) index = IdenticalNeighbour(f, key, index);
            if (target) {
                if (hit) *target = index;
                return hit;
            }
            MoveToRecordNumber(index + 1);
            if (options != 0) return true;
            if (kInfo[f].kind != Kind::Text) return hit;
            return SameAsKey(f, CellOf(recs[static_cast<size_t>(index)], f), key);
        }
        for (size_t k = 0; k < vis.size(); ++k)
            if (KeyMatches(f, key, recs[static_cast<size_t>(vis[k])], options)) return found(k);
        return false;
    }

    bool LocateTwo(int f1, const Value& k1, int f2, const Value& k2, int options, int* target) {
        EndPendingEdit();
        const auto vis = VisibleIndexes();
        for (size_t k = 0; k < vis.size(); ++k) {
            const Rec& r = recs[static_cast<size_t>(vis[k])];
            if (KeyMatches(f1, k1, r, options) && KeyMatches(f2, k2, r, options)) {
                if (target)
                    *target = vis[k];
                else
                    MoveToRecordNumber(static_cast<int>(k) + 1);
                return true;
            }
        }
        return false;
    }

    // --- The data file ---
    // Every visible record's line, as the save writes them.
    std::string FileText() const {
        std::string text;
        for (int f = 0; f < kFieldCount; ++f)
            if (!kInfo[f].calculated) text += std::string(f ? "\t" : "") + kInfo[f].name;
        text += "\r\n";
        for (int i : PhysicalVisibleIndexes()) {
            for (int f = 0; f < kFieldCount; ++f)
                if (!kInfo[f].calculated) text += (f ? "\t" : "") + TextOf(f, recs[static_cast<size_t>(i)].v[f]);
            text += "\r\n";
        }
        return text;
    }

    // Returns the file text the save writes.
    std::string Save() {
        // Under an index a pending edit ends before the physical order is taken up.
        if (index >= 0) EndPendingEdit();
        const int32_t bookmark = Bookmark();
        EndPendingEdit();
        const std::string text = FileText();
        const auto vis = PhysicalVisibleIndexes();  // the save walks the physical order
        active = vis.empty() ? 0 : recs[static_cast<size_t>(vis.back())].id;
        eof = true;
        bof = vis.empty();
        if (bookmark) {
            const int i = IndexOf(bookmark);
            if (i >= 0 && Visible(recs[static_cast<size_t>(i)])) active = bookmark;
            if (!vis.empty()) SetFlagsAfterResync();
        }
        // Under an index the walk went through the physical order: the buffers are read
        // again around the record in the index's order.
        if (index >= 0) SetFlagsAfterResync();
        return text;
    }

    // The load after a save: the visible records in file order, renumbered from 1, with
    // empty texts read back as no value and no blob values.
    void LoadSaved() {
        std::vector<Rec> loaded;
        for (int i : PhysicalVisibleIndexes()) {
            Rec r = recs[static_cast<size_t>(i)];
            for (int f = 0; f < kFieldCount; ++f)
                if ((kInfo[f].kind == Kind::Text && r.v[f].has && r.v[f].text.empty()) || kInfo[f].calculated)
                    r.v[f] = Value{};
            r.note.clear();
            r.id = r.recId = static_cast<int32_t>(loaded.size()) + 1;
            r.listed = handler != 0;
            loaded.push_back(r);
        }
        recs = loaded;
        lastRecId = static_cast<int32_t>(recs.size());
        maxSerial = 0;
        for (Rec& r : recs) NumberRecord(r);
        state = Browsing;
        modified = false;
        active = recs.empty() ? 0 : OrderIds().front();
        bof = true;
        eof = recs.empty();
        if (SortTarget()) {
            if (recs.size() > 1) SortRange(0, static_cast<int>(recs.size()) - 1, *SortTarget());
            RebuildFilterList();
            if (!filterActive) MoveToRecordNumber(1);
        }
    }

    void Reopen() {
        recs.clear();
        lastRecId = 0;
        maxSerial = 0;
        state = Browsing;
        modified = false;
        active = 0;
        bof = eof = true;
        // The open re-sorts, and a re-sort that finds its field rebuilds the filter list.
        if (SortTarget()) filterActive = false;
    }
};

}  // namespace
