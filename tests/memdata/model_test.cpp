// Model-based test of the table. A plain reference model of the stored records (in physical
// order, with their filter marks), of the cursor and of the edit in progress runs beside a
// TdxMemData through long deterministic random sequences of operations: insert, append,
// edit, field and blob writes, post, cancel, delete, navigation, bookmarks, changes of the
// sort field and the sort options, filter handlers, Locate, Lookup, PositionOfValue, save,
// save-then-load, refresh, read-only spells and reopen. The table has fields of every kind
// the engine compares (text, integer, float, Boolean, date, ftAutoInc), a calculated field
// that OnCalcFields fills, and a memo. Every third sequence runs with a data link that asks
// for three record buffers, as a grid would. After every step the table must agree with the
// model: the stored records with their identifiers and values, the filter list, the visible
// count, RecNo, Bof, Eof, the current record's field values and every bookmark taken so far.
//
// The model keeps the records in a vector and replays the documented procedures where the
// result depends on them (the quicksort's order of equal values, the reposition after a
// post, the bisection of a sorted locate), so that the order is compared exactly.
//
// A failing sequence is shrunk by removing steps while it still fails; the shortest
// sequence found is printed with its seed. QUILLMAR_MODEL_SEQUENCES and
// QUILLMAR_MODEL_STEPS make the run longer than the CI default (200 sequences of 300 steps),
// QUILLMAR_MODEL_SEED sets the first seed.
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
    Lookup, PositionOfValue, Save, SaveLoad, SetReadOnly, SetRing, SetPostCheck, Count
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

    bool Desc() const { return sortOptions & 1; }
    bool Fold() const { return sortOptions & 2; }

    bool Visible(const Rec& r) const { return !filterActive || r.listed; }
    std::vector<int> VisibleIndexes() const {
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
        for (const Rec& r : recs) {
            if (!Visible(r)) continue;
            if (r.id == id) return pos;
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

    // After the post or delete of the record that was at physical index i and is hidden or
    // gone now: the next visible record, else the previous one, else none.
    void SettleNear(int i, bool stillThere) {
        active = 0;
        for (size_t k = static_cast<size_t>(i + (stillThere ? 1 : 0)); k < recs.size(); ++k)
            if (Visible(recs[k])) {
                active = recs[k].id;
                break;
            }
        if (!active)
            for (int k = std::min(i, static_cast<int>(recs.size())) - 1; k >= 0; --k)
                if (Visible(recs[static_cast<size_t>(k)])) {
                    active = recs[static_cast<size_t>(k)].id;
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
            i = insertAt == Before ? IndexOf(insertBefore)
                : insertAt == AtBof ? 0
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
            SettleNear(i, true);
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
        const int i = IndexOf(active);
        recs.erase(recs.begin() + i);
        state = Browsing;
        modified = false;
        SettleNear(i, false);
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
        if (Visible(recs[static_cast<size_t>(i)])) {
            active = id;
        } else if (VisibleCount() == 0) {
            return "No Records";
        }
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
        if (sortTarget && *sortTarget == f && !filterActive) {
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
        for (int i : VisibleIndexes()) {
            for (int f = 0; f < kFieldCount; ++f)
                if (!kInfo[f].calculated) text += (f ? "\t" : "") + TextOf(f, recs[static_cast<size_t>(i)].v[f]);
            text += "\r\n";
        }
        return text;
    }

    // Returns the file text the save writes.
    std::string Save() {
        const int32_t bookmark = Bookmark();
        EndPendingEdit();
        const std::string text = FileText();
        const auto vis = VisibleIndexes();
        active = vis.empty() ? 0 : recs[static_cast<size_t>(vis.back())].id;
        eof = true;
        bof = vis.empty();
        if (bookmark) {
            const int i = IndexOf(bookmark);
            if (i >= 0 && Visible(recs[static_cast<size_t>(i)])) active = bookmark;
            if (!vis.empty()) SetFlagsAfterResync();
        }
        return text;
    }

    // The load after a save: the visible records in file order, renumbered from 1, with
    // empty texts read back as no value and no blob values.
    void LoadSaved() {
        std::vector<Rec> loaded;
        for (int i : VisibleIndexes()) {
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
        active = recs.empty() ? 0 : recs.front().id;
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

// --- The engine side -----------------------------------------------------------------------


std::string Expect(const std::string& what, const std::string& engine, const std::string& model) {
    if (engine == model) return {};
    return what + ": table gives " + Quote(engine) + ", model expects " + Quote(model);
}

std::string TempPath() {
    static const std::string path =
        (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
        "/quillmar_model_" + std::to_string(::getpid()) + ".txt";
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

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
    switch (kInfo[f].kind) {
        case Kind::Text: return Variant(v.has ? v.text : std::string());
        case Kind::Integer: return Variant(static_cast<int>(v.has ? v.number : 0));
        case Kind::Float: return Variant(v.has ? v.real : 0.0);
        case Kind::Boolean: return Variant(v.has && v.number != 0);
        case Kind::Date: return Variant(v.has ? static_cast<double>(v.number) : kNullDateValue);
    }
    return Null();
}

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
        table = new TdxMemData(&owner);
        table->SetName(kTableName);
        for (int f = 0; f < kFieldCount; ++f) {
            TField* field = nullptr;
            switch (kInfo[f].kind) {
                case Kind::Text: {
                    auto* s = new TStringField(&owner);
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
            if (kInfo[f].calculated) field->SetFieldKind(fkCalculated);
            field->SetDataSet(table);
            fields[f] = field;
        }
        table->SetOnCalcFields([this](TDataSet*) { fields[kTwice]->SetAsInteger(fields[kQty]->AsInteger() * 2); });
        fields[kRecId] = table->RecIdField();
        note = new TMemoField(&owner);
        note->SetFieldName("Note");
        note->SetDataSet(table);
        table->Open();
        if (ring > 1) {
            auto* source = new TDataSource(&owner);
            source->SetDataSet(table);
            link.SetDataSource(source);
            link.SetBufferCount(ring);
        }
        ringSize = ring;
    }
    ~Harness() {
        link.SetDataSource(nullptr);
        std::remove(TempPath().c_str());
    }

    long StoredRecords() const { return static_cast<long>(m.recs.size()); }

    // Runs one operation on the table and the model, then compares them; returns what
    // differs, empty when they agree.
    std::string Step(const Op& op) {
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
    Model m;
    TComponent owner{nullptr};
    TdxMemData* table = nullptr;
    TField* fields[kFieldCount + 1] = {};
    TMemoField* note = nullptr;
    TDataLink link;
    int ringSize = 1;
    // What a handler that re-enters the table found wrong, and whether OnValidate's lookup
    // is compared in this operation (only SetValue assigns with the model's pending
    // record unchanged).
    std::string handlerProblem;
    bool validateChecked = false;

    void SetHandler(int h) {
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
        TField* field = fields[f];
        switch (kInfo[f].kind) {
            case Kind::Text: field->SetAsString(v.text); break;
            case Kind::Integer: field->SetAsInteger(static_cast<int32_t>(v.number)); break;
            case Kind::Float: field->SetAsFloat(v.real); break;
            case Kind::Boolean: field->SetAsBoolean(v.number != 0); break;
            case Kind::Date: field->SetAsDateTime(static_cast<double>(v.number)); break;
        }
    }

    std::string NotEditing() const { return std::string(kTableName) + ": " + DbMsg::NotEditing; }

    std::string Apply(const Op& op) {
        std::string e;
        std::string expected;
        handlerProblem.clear();
        validateChecked = op.kind == OpKind::SetValue;
        const std::string problem = ApplyOp(op, e, expected);
        validateChecked = false;
        if (!problem.empty()) return problem;
        if (!handlerProblem.empty()) return handlerProblem;
        return Expect("error", e, expected);
    }

    // The handlers that look up the same table while its record is posted or a value is
    // checked: the lookup sees the stored records (never the pending one) and posts
    // nothing. The model has not yet taken the operation when they run.
    void SetPostCheck(bool on) {
        if (!on) {
            table->SetBeforePost(nullptr);
            fields[kName]->SetOnValidate(nullptr);
            return;
        }
        table->SetBeforePost([this](TDataSet*) { CheckHeldLookup("BeforePost", true); });
        fields[kName]->SetOnValidate([this](TField*) { CheckHeldLookup("OnValidate", validateChecked); });
    }

    void CheckHeldLookup(const char* where, bool compare) {
        if (table->BulkUpdate()) return;  // a load's or a refresh's own posts
        const Value key = m.pending.v[kCode];
        Variant result;
        const std::string e = ErrorOf([&] { result = table->Lookup("Code", ToVariant(kCode, key), "Name"); });
        if (!compare || !handlerProblem.empty()) return;
        int target = -1;
        m.LocateOne(kCode, key, 0, &target, false);
        const Variant want =
            target >= 0 ? CellVariant(kName, CellOf(m.recs[static_cast<size_t>(target)], kName)) : Variant(std::string());
        if (!e.empty())
            handlerProblem = std::string("the lookup in ") + where + " fails: " + e;
        else if (result.Type() != want.Type() || result != want)
            handlerProblem = std::string("the lookup in ") + where + " gives " + VariantText(result) +
                             ", model expects " + VariantText(want);
        else if (table->State() != (m.state == Model::Editing ? dsEdit : dsInsert))
            handlerProblem = std::string("the lookup in ") + where + " ended the pending record";
    }

    std::string ApplyOp(const Op& op, std::string& e, std::string& expected) {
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
                const Value v = KeyValue(op.field, op.a);
                e = ErrorOf([&] {
                    if (op.kind == OpKind::ClearValue)
                        fields[op.field]->Clear();
                    else
                        SetField(op.field, v);
                });
                if (m.state == Model::Browsing) {
                    expected = NotEditing();
                } else {
                    Value stored;
                    if (op.kind == OpKind::SetValue) {
                        stored = v;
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
                const bool patch = op.kind == OpKind::BlobPatch;
                const std::string& bytes = kNotes[static_cast<size_t>(patch ? op.b : op.a)];
                e = ErrorOf([&] {
                    auto stream = table->CreateBlobStream(note, patch ? bmReadWrite : bmWrite);
                    if (patch) stream->Seek(op.a, soFromBeginning);
                    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
                });
                if (m.state == Model::Browsing) {
                    if (m.active) expected = DbMsg::NotEditing;
                } else {
                    std::string& value = m.pending.note;
                    if (!patch) {
                        value = bytes;
                    } else if (!bytes.empty()) {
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
                if (m.state == Model::Browsing) expected = NotEditing();
                m.Post();
                break;
            case OpKind::Cancel:
                e = ErrorOf([&] { table->Cancel(); });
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
                const int32_t id = b.Empty() ? 0 : b.AsInt();
                if (id != m.Bookmark())
                    return "GetBookmark gives " + std::to_string(id) + ", model expects " +
                           std::to_string(m.Bookmark());
                m.bookmarks.push_back(id);
                break;
            }
            case OpKind::GotoBookmark: {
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
                std::string problem;
                e = ErrorOf([&] {
                    table->First();
                    m.First();
                    const auto vis = m.VisibleIndexes();
                    size_t k = 0;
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
                m.Last();
                break;
            }
            case OpKind::Reopen:
                e = ErrorOf([&] {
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
                ringSize = op.a;
                e = ErrorOf([&] { link.SetBufferCount(op.a); });
                if (before != ringSize && m.state == Model::Browsing) m.Resync();
                break;
            }
            case OpKind::SetPostCheck: SetPostCheck(op.a != 0); break;
            case OpKind::SetSortedField:
                e = ErrorOf([&] { table->SetSortedField(kSortNames[static_cast<size_t>(op.a)]); });
                m.SetSortedField(kSortNames[static_cast<size_t>(op.a)]);
                break;
            case OpKind::SetSortOptions: {
                TdxSortOptions options;
                if (op.a & 1) options.Include(soDesc);
                if (op.a & 2) options.Include(soCaseInsensitive);
                e = ErrorOf([&] { table->SetSortOptions(options); });
                m.SetSortOptions(op.a);
                break;
            }
            case OpKind::SetFilter:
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
                const bool want = m.LocateOne(op.field, key, op.options, nullptr);
                if (e.empty() && result != want)
                    return std::string("Locate returns ") + (result ? "true" : "false");
                break;
            }
            case OpKind::LocateMulti: {
                const MultiKey& k = kMultiKeys[static_cast<size_t>(op.a)];
                const Value k1 = KeyValue(k.first, op.b);
                const Value k2 = k.second >= 0 ? KeyValue(k.second, op.c) : NumberValue(1);
                const Variant keys = VarArrayOf({ToVariant(k.first, k1), k.second >= 0 ? ToVariant(k.second, k2) : Variant(1)});
                bool result = false;
                e = ErrorOf([&] { result = table->Locate(k.names, keys, Options(op)); });
                m.EndPendingEdit();
                if (k.second < 0) {
                    expected = std::string(kTableName) + ": Field 'Nope' not found";
                } else if (!k1.has || !k2.has) {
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
                const int resultField = FieldIndexOf(resultName);
                Variant want = resultField >= 0 && kInfo[resultField].kind == Kind::Text ? Variant(std::string())
                                                                                          : Variant(false);
                if (resultField != -1) {  // the result field exists
                    int target = -1;
                    m.LocateOne(op.field, key, 0, &target);
                    if (target >= 0 && resultField >= 0)
                        want = CellVariant(resultField, CellOf(m.recs[static_cast<size_t>(target)], resultField));
                }
                if (e.empty() && (result.Type() != want.Type() || result != want))
                    return "Lookup gives " + VariantText(result) + ", model expects " + VariantText(want);
                break;
            }
            case OpKind::PositionOfValue: {
                const bool bad = op.a == 99;
                const Value key = KeyValue(op.field, op.a);
                int32_t result = 0;
                e = ErrorOf([&] {
                    result = table->PositionOfValue(kInfo[op.field].name, bad ? Variant("x") : ToVariant(op.field, key));
                });
                m.EndPendingEdit();
                if (m.readOnly) {
                    expected = m.ReadOnlyError();
                    break;
                }
                m.Resync();
                if (bad && kInfo[op.field].kind != Kind::Text) {
                    expected = kInfo[op.field].kind == Kind::Integer
                                   ? "'x' is not a valid integer value for field '" + std::string(kInfo[op.field].name) + "'"
                               : kInfo[op.field].kind == Kind::Float
                                   ? "'x' is not a valid floating point value for field '" + std::string(kInfo[op.field].name) + "'"
                                   : "?";
                    break;
                }
                Value block = bad ? TextValue("x") : key;
                if (kInfo[op.field].kind == Kind::Text && block.has)
                    block.text = block.text.substr(0, static_cast<size_t>(kInfo[op.field].size));
                int32_t want = -1;
                for (size_t i = 0; i < m.recs.size(); ++i)
                    if (CompareValue(op.field, block, CellOf(m.recs[i], op.field), m.Fold()) == 0) {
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
                std::remove(TempPath().c_str());
                e = ErrorOf([&] { table->SaveToDelimitedFile(TempPath()); });
                const std::string text = m.Save();
                if (e.empty()) {
                    const std::string written = ReadFile(TempPath());
                    if (written != text) return "saved file is " + Quote(written) + ", model expects " + Quote(text);
                }
                if (!e.empty() || op.kind == OpKind::Save) break;
                e = ErrorOf([&] { table->LoadFromDelimitedFile(TempPath()); });
                m.LoadSaved();
                break;
            }
            case OpKind::Count: break;
        }
        return {};
    }

    static TLocateOptions Options(const Op& op) {
        TLocateOptions options;
        if (op.options & 1) options.Include(loCaseInsensitive);
        if (op.options & 2) options.Include(loPartialKey);
        return options;
    }

    std::string CompareField(const std::string& what, int f, const Value& want) {
        TField* field = fields[f];
        if (field->IsNull() == want.has)
            return what + " " + kInfo[f].name + (want.has ? " is null" : " has a value");
        if (field->AsString() != TextOf(f, want))
            return what + " " + kInfo[f].name + " reads " + Quote(field->AsString()) + ", model " +
                   Quote(TextOf(f, want));
        return {};
    }

    // The whole comparison after a step.
    std::string Compare() {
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
        if (m.state == Model::Browsing && m.active != 0 && !shown) return "model lost its active record";
        if (m.state != Model::Inserting) {
            const int32_t id = table->GetBookmark().Empty() ? 0 : table->GetBookmark().AsInt();
            if (id != m.Bookmark())
                return "current record is " + std::to_string(id) + ", model " + std::to_string(m.Bookmark());
        }
        const Rec blank;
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
            const bool valid = id && at >= 0 && m.Visible(m.recs[static_cast<size_t>(at)]);
            if (table->BookmarkValid(b) != valid)
                return "BookmarkValid(" + std::to_string(id) + ") is " + (valid ? "false" : "true");
            const int32_t other = m.bookmarks[(i + 1) % m.bookmarks.size()];
            const TBookmark ob = other ? TBookmark::FromInt(other) : TBookmark();
            int want = 0;
            if (!id || !other)
                want = !id && !other ? 0 : !id ? 1 : -1;
            else if (id != other)
                want = m.IndexOf(other) < at ? 1 : -1;
            if (table->CompareBookmarks(b, ob) != want)
                return "CompareBookmarks(" + std::to_string(id) + ", " + std::to_string(other) + ") is " +
                       std::to_string(table->CompareBookmarks(b, ob)) + ", model " + std::to_string(want);
        }
        return {};
    }

    // The stored records, read from the engine's lists and columns.
    std::string CompareStore() {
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
        for (int i = 0; i < n; ++i) {
            const Rec& r = m.recs[static_cast<size_t>(i)];
            const std::string at = "physical " + std::to_string(i) + ": ";
            if (ids[static_cast<size_t>(i)] != r.id)
                return at + "identifier " + std::to_string(ids[static_cast<size_t>(i)]) + ", model " + std::to_string(r.id);
            for (int f = 0; f <= kFieldCount; ++f) {
                const TdxMemField* column = columns.FindColumn(fields[f]);
                if (!column) return std::string("no column for ") + kInfo[f].name;
                const Value want = CellOf(r, f);
                const uint8_t* data = column->CellData(i);
                const bool has = column->CellHasValue(i) != 0;
                if (has != want.has) return at + kInfo[f].name + (has ? " has a value" : " has no value");
                Value got;
                got.has = has;
                switch (kInfo[f].kind) {
                    case Kind::Text:
                        got.text.assign(reinterpret_cast<const char*>(data),
                                        strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(column->DataSize())));
                        break;
                    case Kind::Integer: {
                        int32_t v = 0;
                        std::memcpy(&v, data, 4);
                        got.number = v;
                        break;
                    }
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
                    for (int k = 0; k < column->DataSize(); ++k)
                        if (data[k]) return at + kInfo[f].name + " has no value but non-zero bytes";
                    continue;
                }
                if (TextOf(f, got) != TextOf(f, want))
                    return at + kInfo[f].name + " is " + Describe(f, got) + ", model " + Describe(f, want);
            }
            const TBlobArray* values = blobs[static_cast<size_t>(i)].get();
            const std::string stored = values && !values->empty() && (*values)[0] ? *(*values)[0] : std::string();
            if (stored != r.note) return at + "Note is " + Quote(stored) + ", model " + Quote(r.note);
        }
        std::vector<int32_t> wantList;
        if (m.handler)
            for (int i = 0; i < n; ++i)
                if (m.recs[static_cast<size_t>(i)].listed) wantList.push_back(i + 1);
        if (Probe::FilterList(*table) != wantList) {
            std::string s = "FilterList is";
            for (int32_t e : Probe::FilterList(*table)) s += " " + std::to_string(e);
            s += ", model";
            for (int32_t e : wantList) s += " " + std::to_string(e);
            return s;
        }
        if (Probe::LookupTarget(*table) != -1)
            return "LookupTarget is " + std::to_string(Probe::LookupTarget(*table)) + " at rest";
        if (Probe::FilterActive(*table) != m.filterActive)
            return std::string("FilterActive is ") + (m.filterActive ? "false" : "true");
        return {};
    }
};

// --- Sequences ------------------------------------------------------------------------------

struct Rng {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
};

struct Weighted {
    OpKind kind;
    int weight;
};

// How often each operation comes; edits and posts outnumber deletes so that tables grow.
const std::vector<Weighted> kWeights = {
    {OpKind::Insert, 60},        {OpKind::Append, 80},         {OpKind::Edit, 70},
    {OpKind::SetValue, 60},      {OpKind::ClearValue, 15},     {OpKind::BlobWrite, 15},
    {OpKind::BlobPatch, 15},     {OpKind::Post, 40},           {OpKind::Cancel, 10},
    {OpKind::Delete, 30},        {OpKind::First, 15},          {OpKind::Last, 15},
    {OpKind::Next, 40},          {OpKind::Prior, 30},          {OpKind::MoveBy, 15},
    {OpKind::SetRecNo, 20},      {OpKind::TakeBookmark, 20},   {OpKind::GotoBookmark, 20},
    {OpKind::Refresh, 5},        {OpKind::Scan, 8},            {OpKind::Reopen, 1},
    {OpKind::SetSortedField, 15}, {OpKind::SetSortOptions, 10}, {OpKind::SetFilter, 12},
    {OpKind::RemoveFilter, 5},   {OpKind::Locate, 40},         {OpKind::LocateMulti, 12},
    {OpKind::Lookup, 25},        {OpKind::PositionOfValue, 10}, {OpKind::Save, 3},
    {OpKind::SaveLoad, 3},       {OpKind::SetReadOnly, 3},      {OpKind::SetRing, 6},
    {OpKind::SetPostCheck, 3},
};

Op RandomOp(Rng& rng) {
    static const int total = [] {
        int t = 0;
        for (const Weighted& w : kWeights) t += w.weight;
        return t;
    }();
    int pick = rng.Below(total);
    Op op;
    for (const Weighted& w : kWeights) {
        if (pick < w.weight) {
            op.kind = w.kind;
            break;
        }
        pick -= w.weight;
    }
    op.field = rng.Below(kFieldCount);
    switch (op.kind) {
        case OpKind::SetValue: op.a = rng.Below(static_cast<int>(Domain(op.field).size())); break;
        case OpKind::BlobWrite: op.a = rng.Below(static_cast<int>(kNotes.size())); break;
        case OpKind::BlobPatch:
            op.a = rng.Below(14);
            op.b = rng.Below(static_cast<int>(kNotes.size()));
            break;
        case OpKind::MoveBy: op.a = rng.Below(7) - 3; break;
        case OpKind::SetRecNo: op.a = rng.Below(12); break;
        case OpKind::GotoBookmark: op.a = rng.Below(1000); break;
        case OpKind::SetSortedField: op.a = rng.Below(static_cast<int>(kSortNames.size())); break;
        case OpKind::SetSortOptions: op.a = rng.Below(4); break;
        case OpKind::SetFilter: op.a = 1 + rng.Below(4); break;
        case OpKind::SetRing: op.a = 1 + rng.Below(4); break;
        case OpKind::SetPostCheck: op.a = rng.Below(3) != 0; break;
        case OpKind::Locate:
        case OpKind::Lookup:
            if (rng.Below(6) == 0) op.field = kRecId;
            op.a = rng.Below(12) == 0 ? -1 : rng.Below(static_cast<int>(Domain(op.field).size()));
            op.options = rng.Below(4);
            op.b = rng.Below(static_cast<int>(kResultNames.size()));
            break;
        case OpKind::LocateMulti:
            op.a = rng.Below(static_cast<int>(kMultiKeys.size()));
            op.b = rng.Below(20) == 0 ? -1 : rng.Below(12);
            op.c = rng.Below(20) == 0 ? -1 : rng.Below(12);
            op.options = rng.Below(4);
            break;
        case OpKind::PositionOfValue:
            op.a = rng.Below(10) == 0 ? 99 : rng.Below(static_cast<int>(Domain(op.field).size()));
            if (op.a == 99 && kInfo[op.field].kind != Kind::Integer && kInfo[op.field].kind != Kind::Float &&
                kInfo[op.field].kind != Kind::Text)
                op.a = 0;
            break;
        default: break;
    }
    return op;
}

// Mostly random steps; a new or edited record is usually filled and posted at once, so
// that the tables grow to a few dozen records.
std::vector<Op> RandomSequence(uint64_t seed, int steps) {
    Rng rng{seed};
    std::vector<Op> ops;
    ops.reserve(static_cast<size_t>(steps) + 8);
    while (static_cast<int>(ops.size()) < steps) {
        Op op = RandomOp(rng);
        if (op.kind == OpKind::SetReadOnly) {
            // A short read-only spell.
            op.a = 1;
            ops.push_back(op);
            for (int k = rng.Below(4); k > 0; --k) ops.push_back(RandomOp(rng));
            op.a = 0;
            ops.push_back(op);
            continue;
        }
        ops.push_back(op);
        const bool starts = op.kind == OpKind::Insert || op.kind == OpKind::Append || op.kind == OpKind::Edit;
        if (!starts || rng.Below(5) == 0) continue;
        for (int k = 1 + rng.Below(3); k > 0; --k) {
            Op set;
            set.kind = rng.Below(8) == 0 ? OpKind::BlobWrite : OpKind::SetValue;
            set.field = rng.Below(kFieldCount);
            set.a = rng.Below(static_cast<int>(set.kind == OpKind::BlobWrite ? kNotes.size() : Domain(set.field).size()));
            ops.push_back(set);
        }
        Op end;
        end.kind = rng.Below(10) == 0 ? OpKind::Cancel : OpKind::Post;
        ops.push_back(end);
    }
    ops.resize(static_cast<size_t>(steps));
    return ops;
}

struct Outcome {
    bool failed = false;
    size_t step = 0;
    std::string problem;
};

// Figures of a run: how many records the tables held, summed over the steps, and at most.
struct Figures {
    long steps = 0, records = 0, largest = 0;
} gFigures;

Outcome Run(const std::vector<Op>& ops, int ring) {
    Harness harness(ring);
    for (size_t i = 0; i < ops.size(); ++i) {
        std::string problem = harness.Step(ops[i]);
        if (!problem.empty()) return {true, i, problem};
        const long stored = harness.StoredRecords();
        ++gFigures.steps;
        gFigures.records += stored;
        gFigures.largest = std::max(gFigures.largest, stored);
    }
    return {};
}

// Removes steps, in chunks that halve, for as long as the sequence still fails.
std::vector<Op> Shrink(std::vector<Op> ops, int ring, Outcome& outcome) {
    ops.resize(outcome.step + 1);
    int budget = 4000;
    for (size_t chunk = std::max<size_t>(ops.size() / 2, 1); chunk >= 1 && budget > 0;) {
        bool removed = false;
        for (size_t start = 0; start < ops.size() && budget > 0;) {
            std::vector<Op> candidate;
            for (size_t i = 0; i < ops.size(); ++i)
                if (i < start || i >= start + chunk) candidate.push_back(ops[i]);
            --budget;
            const Outcome o = Run(candidate, ring);
            if (o.failed) {
                candidate.resize(o.step + 1);
                ops = candidate;
                outcome = o;
                removed = true;
            } else {
                start += chunk;
            }
        }
        if (!removed) {
            if (chunk == 1) break;
            chunk /= 2;
        }
    }
    return ops;
}

std::string Listing(const std::vector<Op>& ops) {
    std::string out;
    for (size_t i = 0; i < ops.size(); ++i)
        out += "  " + std::to_string(i + 1) + ". " + DescribeOp(ops[i]) + "\n";
    return out;
}

long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtol(text, nullptr, 10);
}

// Runs the seeds, shrinks the first failing sequence and reports it.
void RunSeeds(uint64_t firstSeed, long sequences, int steps) {
    long totalSteps = 0;
    for (long s = 0; s < sequences; ++s) {
        const uint64_t seed = firstSeed + static_cast<uint64_t>(s);
        const std::vector<Op> ops = RandomSequence(seed, steps);
        // Every third seed runs with a ring of three record buffers.
        const int ring = seed % 3 == 0 ? 3 : 1;
        Outcome outcome = Run(ops, ring);
        totalSteps += static_cast<long>(outcome.failed ? outcome.step + 1 : ops.size());
        if (!outcome.failed) continue;
        const size_t originalStep = outcome.step;
        const std::vector<Op> shortest = Shrink(ops, ring, outcome);
        ADD_FAILURE() << "seed " << seed << " (" << ring << " record buffers) fails at step "
                      << originalStep + 1 << " of " << steps
                      << "; shortest sequence that fails (" << shortest.size() << " steps):\n"
                      << Listing(shortest) << "after the last step: " << outcome.problem
                      << "\n(rerun with QUILLMAR_MODEL_SEED=" << seed << " QUILLMAR_MODEL_SEQUENCES=1)";
        return;
    }
    std::printf("[ model ] %ld sequences, %ld steps; tables of %.1f records on average, %ld at most\n",
                sequences, totalSteps, gFigures.steps ? double(gFigures.records) / gFigures.steps : 0.0,
                gFigures.largest);
}

TEST(TableModel, RandomSequencesAgreeWithTheModel) {
    const long sequences = EnvNumber("QUILLMAR_MODEL_SEQUENCES", 200);
    const int steps = static_cast<int>(EnvNumber("QUILLMAR_MODEL_STEPS", 300));
    const uint64_t seed = static_cast<uint64_t>(EnvNumber("QUILLMAR_MODEL_SEED", 1));
    RunSeeds(seed, sequences, steps);
}

}  // namespace

// --- Regression tests of faults the model found ------------------------------------------

namespace {

class ModelRegressionTable : public ::testing::Test {
protected:
    ModelRegressionTable() {
        table = new TdxMemData(&owner);
        table->SetName("Small");
        code = new TStringField(&owner);
        code->SetFieldName("Code");
        code->SetSize(4);
        code->SetDataSet(table);
        length = new TIntegerField(&owner);
        length->SetFieldName("Length");
        length->SetFieldKind(fkCalculated);
        length->SetDataSet(table);
        table->Open();
    }
    ~ModelRegressionTable() override { link.SetDataSource(nullptr); }

    void AppendCodes(std::initializer_list<const char*> codes) {
        for (const char* c : codes) {
            table->Append();
            code->SetAsString(c);
            table->Post();
        }
    }
    // A data link that asks for `count` record buffers, as a grid does.
    void UseRecordBuffers(int count) {
        auto* source = new TDataSource(&owner);
        source->SetDataSet(table);
        link.SetDataSource(source);
        link.SetBufferCount(count);
    }
    void GoTo(const std::string& wanted) {
        for (table->First(); !table->Eof(); table->Next())
            if (code->AsString() == wanted) return;
        FAIL() << "no record " << wanted;
    }

    TComponent owner{nullptr};
    TdxMemData* table = nullptr;
    TStringField* code = nullptr;
    TIntegerField* length = nullptr;
    TDataLink link;
};

// A table that shows no record has no record number, whichever end the cursor went to.
TEST_F(ModelRegressionTable, RecNoIsZeroWhenNoRecordIsVisibleAfterLast) {
    table->Last();
    EXPECT_EQ(table->RecNo(), 0);

    AppendCodes({"a", "b"});
    table->SetOnFilterRecord([](TDataSet*, bool& accept) { accept = false; });
    table->Last();
    EXPECT_EQ(table->RecordCount(), 0);
    EXPECT_EQ(table->RecNo(), 0);
}

// With several record buffers the engine's cursor ends a centred read on the last record
// it read, not on the record made current; a refresh must still come back to its record.
TEST_F(ModelRegressionTable, RefreshKeepsItsRecordWithSeveralRecordBuffers) {
    AppendCodes({"a", "bb", "ccc", "dddd"});
    UseRecordBuffers(3);
    table->SetOnCalcFields([this](TDataSet*) { length->SetAsInteger(static_cast<int>(code->AsString().size())); });
    GoTo("ccc");
    table->Refresh();
    EXPECT_EQ(code->AsString(), "ccc");
    EXPECT_EQ(table->RecNo(), 3);
    EXPECT_EQ(length->AsInteger(), 3);
}

// The same with a filter that hides records: the cursor goes to the first visible record.
TEST_F(ModelRegressionTable, ANewFilterShowsTheFirstVisibleRecordWithSeveralRecordBuffers) {
    AppendCodes({"a", "b", "c", "d", "e"});
    UseRecordBuffers(3);
    table->First();
    table->SetOnFilterRecord([this](TDataSet*, bool& accept) { accept = code->AsString() != "b"; });
    EXPECT_EQ(code->AsString(), "a");
    EXPECT_EQ(table->RecNo(), 1);
    EXPECT_EQ(table->RecordCount(), 4);
}

// A re-sort with a filter handler that hides nothing ends on the first record.
TEST_F(ModelRegressionTable, ASortWithAFilterHandlerShowsTheFirstRecordWithSeveralRecordBuffers) {
    AppendCodes({"c", "a", "b"});
    UseRecordBuffers(3);
    table->SetOnFilterRecord([](TDataSet*, bool& accept) { accept = true; });
    table->Last();
    table->SetSortedField("Code");
    EXPECT_EQ(code->AsString(), "a");
    EXPECT_EQ(table->RecNo(), 1);
}

// Removing a handler that hid records shows them again at once, also inside a window of
// several record buffers.
TEST_F(ModelRegressionTable, RemovingTheFilterShowsTheHiddenRecordsWithSeveralRecordBuffers) {
    AppendCodes({"a", "b", "c"});
    UseRecordBuffers(3);
    table->SetOnFilterRecord([this](TDataSet*, bool& accept) { accept = code->AsString() != "b"; });
    table->Last();
    ASSERT_EQ(code->AsString(), "c");
    table->SetOnFilterRecord(nullptr);
    EXPECT_EQ(code->AsString(), "c");
    EXPECT_EQ(table->RecNo(), 3);
    table->Prior();
    EXPECT_EQ(code->AsString(), "b");
}

// A post that hides the last visible record, then the handler removed: the table shows a
// record again rather than none while it holds one.
TEST_F(ModelRegressionTable, RemovingTheFilterAfterItHidEveryRecordShowsTheFirstRecord) {
    table->SetOnFilterRecord([this](TDataSet*, bool& accept) { accept = code->AsString() != "x"; });
    AppendCodes({"a"});
    table->Edit();
    code->SetAsString("x");
    table->Post();
    ASSERT_TRUE(table->IsEmpty());
    table->SetOnFilterRecord(nullptr);
    EXPECT_FALSE(table->IsEmpty());
    EXPECT_EQ(code->AsString(), "x");
    EXPECT_EQ(table->RecNo(), 1);
}

// A filter handler that fails while a new record is posted: the error reaches the caller,
// the record is stored once and the table is back in browse state, so that it cannot be
// posted a second time.
TEST_F(ModelRegressionTable, ARecordWhoseFilterHandlerFailedIsStoredOnce) {
    bool failing = false;
    table->SetOnFilterRecord([&](TDataSet*, bool& accept) {
        if (failing) throw EDatabaseError("the handler failed");
        accept = true;
    });
    AppendCodes({"a"});
    table->Append();
    code->SetAsString("b");
    failing = true;
    EXPECT_EQ(ErrorOf([&] { table->Post(); }), "the handler failed");
    failing = false;
    EXPECT_EQ(table->State(), dsBrowse);
    EXPECT_EQ(Probe::StoredRecordCount(*table), 2);
    EXPECT_EQ(table->RecordCount(), 2);
    EXPECT_EQ(code->AsString(), "b");
}

}  // namespace
