// Indexes: orders of the records beside the physical order. The record store keeps each
// index as a list of record slots and finds a record's place in it by bisection with the
// comparison made here; this file holds the definitions, the comparison, the build, the
// switch of the active order and Locate's bisection on an index.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "memdata/dxmdaset.h"

namespace {
constexpr const char* kIndexNotFound = "Index '%s' not found";
constexpr const char* kDuplicateIndex = "Index '%s' already exists";
constexpr const char* kFieldNotIndexable = "Field '%s' cannot be indexed";
constexpr const char* kIndexWithoutFields = "Index '%s' names no field";

using Slot = TdxRecordStore::Slot;

int Sign(int value) { return (value > 0) - (value < 0); }

bool IsFloat(uint8_t dataType) { return dataType == ftFloat || dataType == ftCurrency; }

double ReadDouble(const uint8_t* value) {
    double result = 0;
    std::memcpy(&result, value, sizeof result);
    return result;
}

std::string_view TextOf(const TdxStoredValue& value, int maxLength) {
    const auto* data = reinterpret_cast<const char*>(value.Data());
    const size_t limit = static_cast<size_t>(std::max(std::min(value.StoredLength(), maxLength), 0));
    const void* end = std::memchr(data, 0, limit);
    return std::string_view(data, end ? static_cast<size_t>(static_cast<const char*>(end) - data) : limit);
}

// "A;B" into its names, spaces around each trimmed.
std::vector<std::string> SplitFieldNames(const std::string& names) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string::npos) end = names.size();
        std::string name = Trim(names.substr(start, end - start));
        if (!name.empty()) result.push_back(std::move(name));
        start = end + 1;
    }
    return result;
}

}  // namespace

// --- The comparison ---------------------------------------------------------------------

int TdxMemData::CompareStoredPart(const TdxIndexPart& part, const TdxStoredValue& first, const TdxStoredValue& second) {
    if (part.SortKey) {
        const std::string_view a = TextOf(first, part.DataSize), b = TextOf(second, part.DataSize);
        return a == b ? 0 : Sign(part.SortKey(a).compare(part.SortKey(b)));
    }
    if (IsFloat(part.DataType)) {
        // A bisection needs a total order: NaN comes first and equals itself.
        const bool x = std::isnan(ReadDouble(first.Data())), y = std::isnan(ReadDouble(second.Data()));
        if (x || y) return Sign(static_cast<int>(y) - static_cast<int>(x));
    }
    return CompareStored(first.Data(), second.Data(), part.DataType, part.DataSize, part.CaseInsensitive, part.Utf8);
}

int TdxMemData::ComparePart(const TdxIndexPart& part, const TdxStoredValue& first, const TdxStoredValue& second) {
    int c = CompareStoredPart(part, first, second);
    // Equal stored values: the one without a value first. Locate's scan compares stored
    // values alone, so the records it finds equal to a key stand side by side.
    if (c == 0) c = Sign(static_cast<int>(first.HasValue() != 0) - static_cast<int>(second.HasValue() != 0));
    return part.Descending ? -c : c;
}

TdxMemData::TdxIndexParts TdxMemData::IndexParts(const TdxIndexDef& def) {
    if (def.Fields.empty()) DatabaseError(Format(kIndexWithoutFields, {def.Name}), this);
    TdxIndexParts parts;
    for (const TdxIndexField& spec : def.Fields) {
        TField* field = FieldByName(spec.FieldName);
        const TdxMemField* column = FMemFields->FindColumn(field);
        if (!column || column->ColumnIndex() < 0) DatabaseError(Format(kFieldNotIndexable, {field->DisplayName()}), this);
        const bool text = column->DataType() == ftString;
        parts.push_back({column->ColumnIndex(), column->DataType(), column->DataSize(), spec.Options.Contains(soDesc),
                         text && spec.Options.Contains(soCaseInsensitive), CodePage() == cpUtf8,
                         text ? spec.SortKey : nullptr});
    }
    return parts;
}

// --- Definitions --------------------------------------------------------------------------

int TdxMemData::FindIndexDef(const std::string& name) const {
    for (size_t i = 0; i < FIndexDefs.size(); ++i)
        if (SameText(FIndexDefs[i].Name, name)) return static_cast<int>(i);
    return -1;
}

void TdxMemData::AddIndex(const std::string& name, const std::vector<TdxIndexField>& fields) {
    if (FindIndexDef(name) >= 0) DatabaseError(Format(kDuplicateIndex, {name}), this);
    TdxIndexDef def{name, fields};
    if (FOpened) {
        // The comparison is made (and the fields checked) before anything changes.
        EndPendingEditForSort();
        BuildIndex(def);
    } else {
        for (const TdxIndexField& spec : fields) FieldByName(spec.FieldName);
        if (fields.empty()) DatabaseError(Format(kIndexWithoutFields, {name}), this);
    }
    FIndexDefs.push_back(std::move(def));
}

void TdxMemData::AddIndex(const std::string& name, const std::string& fieldNames, TdxSortOptions options) {
    std::vector<TdxIndexField> fields;
    for (std::string& fieldName : SplitFieldNames(fieldNames)) fields.push_back({std::move(fieldName), options, nullptr});
    AddIndex(name, fields);
}

void TdxMemData::DeleteIndex(const std::string& name) {
    const int def = FindIndexDef(name);
    if (def < 0) DatabaseError(Format(kIndexNotFound, {name}), this);
    if (FOpened) {
        if (FStore.ActiveOrder() == def) {
            EndPendingEditForSort();
            ActivateOrder(TdxRecordStore::kPhysicalOrder);
            FIndexName.clear();
            FStore.RemoveIndex(def);
            FIndexParts.erase(FIndexParts.begin() + def);
            ResyncAfterOrderChange();
        } else {
            FStore.RemoveIndex(def);
            FIndexParts.erase(FIndexParts.begin() + def);
        }
    } else if (SameText(FIndexName, name)) {
        FIndexName.clear();
    }
    FIndexDefs.erase(FIndexDefs.begin() + def);
}

std::vector<std::string> TdxMemData::IndexNames() const {
    std::vector<std::string> names;
    for (const TdxIndexDef& def : FIndexDefs) names.push_back(def.Name);
    return names;
}

void TdxMemData::SetIndexName(const std::string& name) {
    const int def = name.empty() ? TdxRecordStore::kPhysicalOrder : FindIndexDef(name);
    if (!name.empty() && def < 0) DatabaseError(Format(kIndexNotFound, {name}), this);
    if (!FOpened) {
        FIndexName = def < 0 ? std::string() : FIndexDefs[static_cast<size_t>(def)].Name;
        return;
    }
    if (FStore.ActiveOrder() == def) return;
    EndPendingEditForSort();
    if (Active() && State() == dsBrowse) UpdateCursorPos();
    ActivateOrder(def);
    FIndexName = def < 0 ? std::string() : FIndexDefs[static_cast<size_t>(def)].Name;
    ResyncAfterOrderChange();
}

std::string TdxMemData::IndexFieldNames() const {
    const int def = FindIndexDef(FIndexName);
    if (FIndexName.empty() || def < 0) return {};
    std::string names;
    for (const TdxIndexField& field : FIndexDefs[static_cast<size_t>(def)].Fields) {
        if (!names.empty()) names += ';';
        names += field.FieldName;
    }
    return names;
}

void TdxMemData::SetIndexFieldNames(const std::string& fieldNames) {
    std::string name;
    for (const std::string& field : SplitFieldNames(fieldNames)) name += (name.empty() ? "" : ";") + field;
    if (!name.empty() && FindIndexDef(name) < 0) AddIndex(name, name);
    SetIndexName(name);
}

void TdxMemData::DropIndexesOn(const TdxMemField* column) {
    for (int def = static_cast<int>(FIndexDefs.size()) - 1; def >= 0; --def) {
        // By the column's place: a field being destroyed cannot be asked its name.
        if (static_cast<size_t>(def) >= FIndexParts.size()) continue;
        const TdxIndexParts& parts = *FIndexParts[static_cast<size_t>(def)];
        const bool names = std::any_of(parts.begin(), parts.end(),
                                       [&](const TdxIndexPart& part) { return part.Column == column->ColumnIndex(); });
        if (!names) continue;
        if (FStore.ActiveOrder() == def) {
            ActivateOrder(TdxRecordStore::kPhysicalOrder);
            FIndexName.clear();
        }
        if (def < FStore.IndexCount()) {
            FStore.RemoveIndex(def);
            FIndexParts.erase(FIndexParts.begin() + def);
        }
        FIndexDefs.erase(FIndexDefs.begin() + def);
    }
}

// --- Building -------------------------------------------------------------------------------

void TdxMemData::BuildIndex(const TdxIndexDef& def) {
    auto parts = std::make_shared<const TdxIndexParts>(IndexParts(def));
    FIndexParts.push_back(parts);
    const TdxRecordStore& store = FStore;
    // Records equal on every field stand in the order of their identifiers, then slots:
    // no two records compare equal, so a bisection finds each one.
    auto compare = [parts, &store](Slot first, Slot second) {
        if (first == second) return 0;
        const TdxRecordView a = store.SlotValues(first), b = store.SlotValues(second);
        for (const TdxIndexPart& part : *parts)
            if (const int c = ComparePart(part, a[part.Column], b[part.Column])) return c;
        const int32_t x = store.SlotRecordId(first), y = store.SlotRecordId(second);
        if (x != y) return x < y ? -1 : 1;
        return first < second ? -1 : 1;
    };
    std::vector<Slot> slots;
    slots.reserve(static_cast<size_t>(StoredRecordCount()));
    FStore.ForEachSlot(TdxRecordStore::kPhysicalOrder, [&](int, Slot slot) { slots.push_back(slot); });
    // The first field's values are read once into a plain array; the full comparison
    // decides only between records whose first values are equal.
    const TdxIndexPart& lead = parts->front();
    // A caller's sort key (a collation's) and Unicode case folding cost far more than a
    // comparison of bytes: such parts are compared by a key made once per record.
    const auto keyed = [](const TdxIndexPart& part) { return part.SortKey != nullptr || (part.CaseInsensitive && part.Utf8); };
    const bool anyKey = std::any_of(parts->begin(), parts->end(), keyed);
    if (anyKey) {
        // Every key is made once per record, all of them in one arena, so that no
        // comparison of the sort makes one again; a folded text's key orders as the
        // folded comparison does.
        const size_t width = parts->size();
        std::string arena;
        std::vector<size_t> ends(slots.size() * width + 1, 0);
        for (size_t i = 0; i < slots.size(); ++i) {
            const TdxRecordView record = store.SlotValues(slots[i]);
            for (size_t p = 0; p < width; ++p) {
                const TdxIndexPart& part = (*parts)[p];
                if (part.SortKey) {
                    arena += part.SortKey(TextOf(record[part.Column], part.DataSize));
                } else if (keyed(part)) {
                    const std::string_view text = TextOf(record[part.Column], part.DataSize);
                    AppendUtf8FoldedKey(arena, reinterpret_cast<const uint8_t*>(text.data()), text.size());
                }
                ends[i * width + p + 1] = arena.size();
            }
        }
        const auto keyOf = [&](size_t record, size_t p) {
            const size_t begin = ends[record * width + p];
            return std::string_view(arena).substr(begin, ends[record * width + p + 1] - begin);
        };
        std::vector<uint32_t> order(slots.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
        // The records themselves are read only where the keys leave the order open.
        const auto valueOf = [&](uint32_t record, const TdxIndexPart& part) {
            return store.SlotValues(slots[record])[part.Column];
        };
        std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
            for (size_t p = 0; p < width; ++p) {
                const TdxIndexPart& part = (*parts)[p];
                int c = 0;
                if (keyed(part)) {
                    c = Sign(keyOf(x, p).compare(keyOf(y, p)));
                    // Equal keys: the rest of the part's comparison (no value first).
                    if (c == 0) c = ComparePart(part, valueOf(x, part), valueOf(y, part));
                    else if (part.Descending) c = -c;
                } else {
                    c = ComparePart(part, valueOf(x, part), valueOf(y, part));
                }
                if (c != 0) return c < 0;
            }
            const int32_t idX = store.SlotRecordId(slots[x]), idY = store.SlotRecordId(slots[y]);
            return idX != idY ? idX < idY : slots[x] < slots[y];
        });
        std::vector<Slot> sorted(slots.size());
        for (size_t i = 0; i < order.size(); ++i) sorted[i] = slots[order[i]];
        slots = std::move(sorted);
    } else {
        struct Key {
            alignas(8) uint8_t Key[TdxMemFieldRec::kRawSize];
            uint8_t HasValue;
            Slot RecordSlot;
            int32_t Id;
        };
        std::vector<Key> keys(slots.size());
        for (size_t i = 0; i < slots.size(); ++i) {
            const TdxStoredValue stored = store.SlotValues(slots[i])[lead.Column];
            stored.CopyRaw(keys[i].Key);
            keys[i].HasValue = stored.HasValue();
            keys[i].RecordSlot = slots[i];
            keys[i].Id = store.SlotRecordId(slots[i]);
        }
        // With one field, records equal on it are ordered by what the key holds, without a
        // read of the records themselves.
        const bool single = parts->size() == 1;
        std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
            const uint8_t* x = TdxMemFieldRec::DataOfRaw(a.Key);
            const uint8_t* y = TdxMemFieldRec::DataOfRaw(b.Key);
            const int length = lead.DataType == ftString ? lead.DataSize : 64;
            const int c = ComparePart(lead, TdxStoredValue(a.HasValue, x, static_cast<uint32_t>(length)),
                                      TdxStoredValue(b.HasValue, y, static_cast<uint32_t>(length)));
            if (c != 0) return c < 0;
            if (single) return a.Id != b.Id ? a.Id < b.Id : a.RecordSlot < b.RecordSlot;
            return compare(a.RecordSlot, b.RecordSlot) < 0;
        });
        for (size_t i = 0; i < keys.size(); ++i) slots[i] = keys[i].RecordSlot;
    }
    std::vector<int> columns;
    for (const TdxIndexPart& part : *parts) columns.push_back(part.Column);
    FStore.AddIndex(std::move(compare), std::move(columns), slots);
    CheckStorage();
}

void TdxMemData::BuildIndexes() {
    FStore.RemoveIndexes();
    FIndexParts.clear();
    const auto orders = [&](const TdxIndexDef& def) {
        return std::all_of(def.Fields.begin(), def.Fields.end(), [&](const TdxIndexField& spec) {
            TField* field = FindField(spec.FieldName);
            const TdxMemField* column = field ? FMemFields->FindColumn(field) : nullptr;
            return column && column->ColumnIndex() >= 0;
        });
    };
    for (size_t def = FIndexDefs.size(); def-- > 0;) {
        if (orders(FIndexDefs[def])) continue;
        if (SameText(FIndexName, FIndexDefs[def].Name)) FIndexName.clear();
        FIndexDefs.erase(FIndexDefs.begin() + static_cast<std::ptrdiff_t>(def));
    }
    for (const TdxIndexDef& def : FIndexDefs) BuildIndex(def);
    const int active = FIndexName.empty() ? TdxRecordStore::kPhysicalOrder : FindIndexDef(FIndexName);
    ActivateOrder(active);
}

// --- The active order -------------------------------------------------------------------------

void TdxMemData::ActivateOrder(int order) {
    if (FStore.ActiveOrder() == order) return;
    const int n = StoredRecordCount();
    const bool onRecord = FCurrentRecord >= 0 && FCurrentRecord < n;
    const Slot current = onRecord ? FStore.SlotAt(FCurrentRecord) : 0;
    // The marks of the visible records follow their records into the new order.
    std::vector<uint8_t> listed;
    FStore.ForEachSlot(FStore.ActiveOrder(), [&](int at, Slot slot) {
        if (slot >= listed.size()) listed.resize(std::max<size_t>(slot + 1, listed.size() * 2), 0);
        listed[slot] = FVisible.Listed(at) ? 1 : 0;
    });
    std::vector<int32_t> filterList;
    FStore.ForEachSlot(order, [&](int at, Slot slot) {
        if (listed[slot]) filterList.push_back(at + 1);
    });
    FStore.SetActiveOrder(order);
    FVisible.Assign(filterList, n);
    if (onRecord) {
        FCurrentRecord = FStore.PositionOfSlot(current);
        const int entry = FVisible.IndexOf(FCurrentRecord);
        if (FVisible.FilterActive() && entry >= 0) FVisible.SetCurrentFilterPos(entry);
    }
    CheckStorage();
}

void TdxMemData::ResyncAfterOrderChange() {
    if (!Active() || State() != dsBrowse) return;
    Resync({});
    UpdateCursorPos();
}

// --- Locate on the active index --------------------------------------------------------------

int TdxMemData::LocateInIndex(const TdxMemField& column, const uint8_t* key, bool& usable) {
    usable = false;
    const int def = FStore.ActiveOrder();
    if (def == TdxRecordStore::kPhysicalOrder) return -1;
    const TdxIndexPart& lead = FIndexParts[static_cast<size_t>(def)]->front();
    if (lead.Column != column.ColumnIndex()) return -1;
    // Every record that Locate's comparison finds equal to the key must stand in the run
    // of records equal to it in the index's terms: the table's case-insensitive texts are
    // found by a case-insensitive index field only.
    const bool tableFolds = FSortFlags.Contains(soCaseInsensitive);
    if (lead.DataType == ftString && tableFolds && (lead.SortKey || !lead.CaseInsensitive)) return -1;
    usable = true;
    const int length = lead.DataType == ftString
                           ? static_cast<int>(std::strlen(reinterpret_cast<const char*>(key))) + 1
                           : lead.DataSize;
    const TdxStoredValue keyValue(1, key, static_cast<uint32_t>(length));
    const int direction = lead.Descending ? -1 : 1;
    const auto versus = [&](int p) { return CompareStoredPart(lead, FStore.Value(p, lead.Column), keyValue); };
    const int first = FStore.LowerBound(
        [&](Slot slot) { return direction * CompareStoredPart(lead, FStore.SlotValues(slot)[lead.Column], keyValue) < 0; });
    // The run of equal records (other spellings under a case-insensitive field or a sort
    // key among them): its first record that Locate's own comparison finds equal.
    const int n = StoredRecordCount();
    for (int p = first; p < n && versus(p) == 0; ++p)
        if (CompareValues(key, FStore.Value(p, lead.Column).Data(), lead.DataType, lead.DataSize) == 0) return p;
    return -1;
}
