// Value comparison and sorting: the records stand in the order of SortedField. There is
// no separate index: a record's physical position is its place in the sort order. A full
// re-sort permutes a plain array of the records' slots and gives it back to the record
// store as the new order; a post moves only the posted record.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "memdata/dxmdaset.h"

namespace {

constexpr uint8_t kSortDesc = 1u << soDesc;
constexpr uint8_t kSortCaseInsensitive = 1u << soCaseInsensitive;

template <typename T>
T ReadAs(const uint8_t* value) {
    T result{};
    std::memcpy(&result, value, sizeof result);
    return result;
}

int Sign(int value) { return (value > 0) - (value < 0); }

// +1 when first > second, 0 when equal, otherwise -1 (a NaN on either side gives -1).
int CompareDoubles(double first, double second) {
    if (first > second) return 1;
    if (first == second) return 0;
    return -1;
}

uint8_t FoldAscii(uint8_t byte) { return byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte; }

int TextLength(const uint8_t* value, int maxLength) {
    const void* end = std::memchr(value, 0, static_cast<size_t>(maxLength));
    return end ? static_cast<int>(static_cast<const uint8_t*>(end) - value) : maxLength;
}

// Prices can hold NaN, which compares as less than everything, itself included: their
// order is not one that a bisection may rely on.
bool BisectableType(uint8_t dataType) { return dataType != ftFloat && dataType != ftCurrency; }

// CompareStored's order of two texts without folding, the first eight bytes at once: the
// first byte where they differ decides, unless a zero byte (the end of both texts) comes
// before it. Both texts have eight readable bytes: a raw key holds sixteen, and a longer
// text lies elsewhere whole. `maxLength` is 8 or more.
int ComparePlainText(const uint8_t* first, const uint8_t* second, int maxLength) {
    int from = 0;
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, first, sizeof x);
        std::memcpy(&y, second, sizeof y);
        // The lowest byte flagged is the first zero byte of x (a flag above it may be false).
        const uint64_t zeros = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
        const uint64_t differ = x ^ y;
        if (differ != 0) {
            const int at = __builtin_ctzll(differ);
            if (zeros != 0 && __builtin_ctzll(zeros) < at) return 0;
            // A zero byte against any other sorts first, as a shorter text does.
            return ((x >> (at & ~7)) & 0xFF) < ((y >> (at & ~7)) & 0xFF) ? -1 : 1;
        }
        if (zeros != 0) return 0;
        from = 8;
    }
    for (int i = from; i < maxLength; ++i) {
        const uint8_t x = first[i], y = second[i];
        if (x == 0 || y == 0) return Sign(static_cast<int>(x != 0) - static_cast<int>(y != 0));
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// The documented quicksort of the keys [left, right] by `compare` of two keys' stored
// bytes, reversed when descending. Ties are broken by position against the pivot's fixed
// position, never reversed. Hoare partitioning around the middle position: the smaller
// part is sorted by a recursive call and the larger one by the next round of the loop, so
// the depth stays logarithmic; the two parts never interact, so the order is the same as
// sorting both by recursion.
template <typename Keys, typename Compare>
void QuickSortKeys(Keys& keys, int left, int right, bool descending, const Compare& compare) {
    const auto value = [&](int position) {
        return TdxMemFieldRec::DataOfRaw(keys[static_cast<size_t>(position)].Key);
    };
    const auto compareForSort = [&](int position, int pivotAt, int pivotPosition) {
        const int c = compare(value(position), value(pivotAt));
        if (c != 0) return descending ? -c : c;
        return (position > pivotPosition) - (position < pivotPosition);
    };
    while (left < right) {
        int i = left, j = right;
        const int pivotPosition = left + (right - left) / 2;
        int pivotAt = pivotPosition;  // follows the pivot's key through the swaps
        do {
            while (i < right && compareForSort(i, pivotAt, pivotPosition) < 0) ++i;
            while (j > left && compareForSort(j, pivotAt, pivotPosition) > 0) --j;
            if (i <= j) {
                std::swap(keys[static_cast<size_t>(i)], keys[static_cast<size_t>(j)]);
                if (pivotAt == i)
                    pivotAt = j;
                else if (pivotAt == j)
                    pivotAt = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - left < right - i) {
            if (left < j) QuickSortKeys(keys, left, j, descending, compare);
            left = i;
        } else {
            if (i < right) QuickSortKeys(keys, i, right, descending, compare);
            right = j;
        }
    }
}

}  // namespace

// --- Properties ------------------------------------------------------------------------

void TdxMemData::EndPendingEditForSort() {
    // The records are about to move under the active buffer: post or cancel the pending
    // edit now, so that it reaches its own record.
    if (Active() && (State() == dsEdit || State() == dsInsert)) CheckBrowseMode();
}

void TdxMemData::SetSortOptions(TdxSortOptions options) {
    if (options == FSortFlags) return;
    EndPendingEditForSort();
    FSortFlags = options;
    Resort();
}

void TdxMemData::SetSortedField(const std::string& fieldName) {
    if (fieldName == FSortedField) return;
    EndPendingEditForSort();
    FSortedField = fieldName;
    Resort();
}

// --- Decoding and comparing stored values ----------------------------------------------

AnsiString TdxMemData::DecodeString(const uint8_t* value, int maxLength) {
    return AnsiString(reinterpret_cast<const char*>(value),
                      static_cast<size_t>(TextLength(value, std::max(maxLength, 0))));
}

int32_t TdxMemData::DecodeInteger(const uint8_t* value, uint8_t dataType) {
    switch (dataType) {
        case ftSmallint: return ReadAs<int16_t>(value);
        case ftWord: return ReadAs<uint16_t>(value);
        default: return ReadAs<int32_t>(value);
    }
}

double TdxMemData::DecodeFloat(const uint8_t* value) { return ReadAs<double>(value); }

bool TdxMemData::DecodeBoolean(const uint8_t* value) { return value[0] != 0; }

TDateTime TdxMemData::DecodeDateTime(const uint8_t* value, uint8_t dataType) {
    int64_t day = DateDelta;
    int64_t msecs = 0;
    switch (dataType) {
        case ftDate: day = ReadAs<int32_t>(value); break;
        case ftTime: msecs = ReadAs<int32_t>(value); break;
        default: {
            // A total count of milliseconds, split by an unsigned division whose quotient
            // must fit in 32 bits; anything else decodes as day 0, millisecond 0.
            constexpr double kLimit = 4294967296.0 * MSecsPerDay;
            const double total = std::nearbyint(ReadAs<double>(value));  // ties to even
            if (std::isfinite(total) && total >= 0 && total < kLimit) {
                const auto count = static_cast<uint64_t>(total);
                day = static_cast<int32_t>(static_cast<uint32_t>(count / MSecsPerDay));
                msecs = static_cast<int64_t>(count % MSecsPerDay);
            } else {
                day = 0;
                msecs = 0;
            }
            break;
        }
    }
    const int64_t p = (day - DateDelta) * MSecsPerDay;
    return static_cast<double>(p >= 0 ? p + msecs : p - msecs) / MSecsPerDay;
}

int TdxMemData::CompareValues(const uint8_t* first, const uint8_t* second, uint8_t dataType,
                              int maxLength) const {
    return CompareStored(first, second, dataType, maxLength, (FSortFlags.Bits() & kSortCaseInsensitive) != 0,
                         CodePage() == cpUtf8);
}

int TdxMemData::CompareStored(const uint8_t* first, const uint8_t* second, uint8_t dataType, int maxLength,
                              bool fold, bool utf8) {
    switch (dataType) {
        case ftString: {
            // One pass up to the first difference or the end of the shorter text: the
            // order of comparing over the shorter length and then by length, without
            // measuring both texts first. Folding never makes or removes a zero byte.
            // UTF-8 text folds by Unicode case folding, character by character; unfolded,
            // its byte order is its code point order, and the loop below serves it too.
            if (fold && utf8)
                return CompareUtf8Folded(first, static_cast<size_t>(TextLength(first, maxLength)), second,
                                         static_cast<size_t>(TextLength(second, maxLength)));
            for (int i = 0; i < maxLength; ++i) {
                uint8_t x = first[i], y = second[i];
                if (x == 0 || y == 0) return Sign(static_cast<int>(x != 0) - static_cast<int>(y != 0));
                if (fold) {
                    x = FoldAscii(x);
                    y = FoldAscii(y);
                }
                if (x != y) return x < y ? -1 : 1;
            }
            return 0;
        }
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc: {
            const int32_t a = DecodeInteger(first, dataType);
            const int32_t b = DecodeInteger(second, dataType);
            return (a > b) - (a < b);
        }
        case ftBoolean: return Sign(static_cast<int>(first[0]) - static_cast<int>(second[0]));
        case ftFloat:
        case ftCurrency: return CompareDoubles(DecodeFloat(first), DecodeFloat(second));
        case ftBCD:
            // Exactly by the decimal value the field stores, whatever its count of places.
            return BcdCompare(ReadAs<TBcd>(first), ReadAs<TBcd>(second));
        case ftDate:
        case ftTime:
        case ftDateTime:
            return CompareDoubles(DecodeDateTime(first, dataType), DecodeDateTime(second, dataType));
        default: return 0;
    }
}

Variant TdxMemData::ValueToVariant(const uint8_t* value, uint8_t dataType, int maxLength) {
    switch (dataType) {
        case ftString: return Variant(DecodeString(value, maxLength));
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc: return Variant(DecodeInteger(value, dataType));
        case ftBoolean: return Variant(DecodeBoolean(value));
        case ftFloat:
        case ftCurrency: return Variant(DecodeFloat(value));
        case ftBCD: return Variant(BcdToDouble(ReadAs<TBcd>(value)));  // as the field reads it
        case ftDate:
        case ftTime:
        case ftDateTime: return Variant(DecodeDateTime(value, dataType));
        default: return Null();
    }
}

// --- The full re-sort -------------------------------------------------------------------

TdxMemField* TdxMemData::SortColumn() const {
    if (FSortedField.empty() || !FMemFields) return nullptr;
    TField* field = FindField(FSortedField);
    return field ? FMemFields->FindColumn(field) : nullptr;
}

void TdxMemData::Resort() {
    if (FBulkUpdate || !FOpened) return;
    TdxMemField* column = SortColumn();
    if (!column) return;
    // The engine's cursor may lie ahead of the active record after the framework read
    // its buffers; the record number kept below is the active record's.
    if (Active() && State() == dsBrowse) UpdateCursorPos();
    const int n = StoredRecordCount();
    if (n > 0) {
        std::vector<TdxRecordStore::Entry> entries = FStore.Order();
        std::vector<TdxSortKey> keys(entries.size());
        const int at = column->ColumnIndex();
        // The records lie anywhere in the heap: where a record's values lie is asked for
        // sixteen records ahead and its values eight ahead, so that the reads overlap.
        constexpr size_t kPlaceAhead = 16, kValuesAhead = 8;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i + kPlaceAhead < entries.size()) FStore.PrefetchSlotPlace(entries[i + kPlaceAhead].RecordSlot);
            if (i + kValuesAhead < entries.size()) FStore.PrefetchSlotValues(entries[i + kValuesAhead].RecordSlot);
            keys[i].RecordSlot = entries[i].RecordSlot;
            FStore.EntryValue(entries[i], at).CopyRaw(keys[i].Key);
        }
        const bool descending = (FSortFlags.Bits() & kSortDesc) != 0;
        const bool fold = (FSortFlags.Bits() & kSortCaseInsensitive) != 0;
        if (fold && CodePage() == cpUtf8 && column->DataType() == ftString) {
            // Unicode case folding is far dearer than a byte compare: each text is folded
            // once into a key whose plain byte order is the folded order, and the keys are
            // sorted in place of the values, by the same quicksort and so into the same order.
            std::string folded;
            const int maxKey = FoldedSortKeys(keys, column->DataSize(), folded);
            SortRange(keys, 0, n - 1, ftString, maxKey, descending, false);
        } else {
            SortRange(keys, 0, n - 1, column->DataType(), column->DataSize(), descending, fold);
        }
        // The entries take the sorted keys' heads; a text too long to lie in its key is
        // asked for eight keys ahead.
        const TdxRecordStore::HeadForm heads = SortHeadForm(*column);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (heads.Form != TdxRecordStore::HeadForm::kNone && i + kValuesAhead < entries.size())
                __builtin_prefetch(TdxMemFieldRec::DataOfRaw(keys[i + kValuesAhead].Key));
            entries[i] = TdxRecordStore::Entry{keys[i].RecordSlot};
            if (heads.Form != TdxRecordStore::HeadForm::kNone)
                entries[i].SetHead(TdxRecordStore::HeadOf(heads, TdxMemFieldRec::DataOfRaw(keys[i].Key)));
        }
        FStore.SetOrder(entries, heads);
        CheckStorage();
    } else {
        FStore.SetHeadForm(SortHeadForm(*column));
    }
    FOrderedBySort = true;
    RebuildFilterList();
    if (!FVisible.FilterActive()) MoveToRecordNumber(FCurrentRecord + 1);
}

TdxRecordStore::HeadForm TdxMemData::SortHeadForm(const TdxMemField& column) const {
    using Form = TdxRecordStore::HeadForm;
    Form form;
    form.Column = column.ColumnIndex();
    form.MaxLength = column.DataSize();
    const bool fold = (FSortFlags.Bits() & kSortCaseInsensitive) != 0;
    switch (column.DataType()) {
        case ftString: form.Form = !fold ? Form::kText : CodePage() == cpUtf8 ? Form::kNone : Form::kFoldedText; break;
        case ftSmallint: form.Form = Form::kInt16; break;
        case ftWord: form.Form = Form::kUInt16; break;
        case ftInteger:
        case ftAutoInc: form.Form = Form::kInt32; break;
        case ftBoolean: form.Form = Form::kByte; break;
        default: break;
    }
    return form.Form == Form::kNone || form.Column < 0 ? Form() : form;
}

int TdxMemData::FoldedSortKeys(std::vector<TdxSortKey>& keys, int maxLength, std::string& folded) {
    // Every key is written first and addressed afterwards, once `folded` no longer moves;
    // each is kept with its zero byte, as a stored text is.
    std::vector<size_t> ends(keys.size());
    folded.reserve(keys.size() * 12);
    for (size_t i = 0; i < keys.size(); ++i) {
        const uint8_t* value = TdxMemFieldRec::DataOfRaw(keys[i].Key);
        AppendUtf8FoldedKey(folded, value, static_cast<size_t>(TextLength(value, maxLength)));
        folded += '\0';
        ends[i] = folded.size();
    }
    size_t longest = 1, start = 0;
    const auto* base = reinterpret_cast<const uint8_t*>(folded.data());
    for (size_t i = 0; i < keys.size(); ++i) {
        const size_t length = ends[i] - start;
        longest = std::max(longest, length);
        TdxMemFieldRec::MakeRaw(base + start, static_cast<int>(length), keys[i].Key);
        start = ends[i];
    }
    return static_cast<int>(std::min<size_t>(longest, INT32_MAX));
}

void TdxMemData::SortRange(std::vector<TdxSortKey>& keys, int left, int right, uint8_t dataType, int maxLength,
                           bool descending, bool fold) const {
    // Texts compared byte for byte, as most sorts are, take the comparison that reads
    // eight bytes at a time; every other kind goes through CompareStored.
    if (dataType == ftString && !fold && maxLength >= 8) {
        QuickSortKeys(keys, left, right, descending,
                      [maxLength](const uint8_t* a, const uint8_t* b) { return ComparePlainText(a, b, maxLength); });
        return;
    }
    const bool utf8 = CodePage() == cpUtf8;
    QuickSortKeys(keys, left, right, descending, [&](const uint8_t* a, const uint8_t* b) {
        return CompareStored(a, b, dataType, maxLength, fold, utf8);
    });
}

void TdxMemData::SwapRecords(int i, int j) {
    // The values, identifiers and blob values of the two records trade places together.
    FStore.Swap(i, j);
}

// --- Moving one posted record to its place ---------------------------------------------

void TdxMemData::RepositionCurrentRecord() {
    if (FBulkUpdate || !FOpened) return;
    const int n = StoredRecordCount();
    if (n < 2) return;
    TdxMemField* column = SortColumn();
    if (!column) return;
    if (FCurrentRecord < 0 || FCurrentRecord >= n) return;
    // The sort field orders the physical order, whichever order is active.
    const int current = FStore.PhysicalOf(FCurrentRecord);

    const int direction = (FSortFlags.Bits() & kSortDesc) != 0 ? -1 : 1;
    const uint8_t type = column->DataType();
    const int at = column->ColumnIndex();
    const int maxLength = column->DataSize();
    const uint8_t* value = FStore.PhysicalValues(current)[at].Data();
    const auto compareWith = [&](int position) {
        return CompareValues(value, FStore.PhysicalValues(position)[at].Data(), type, maxLength);
    };
    // The record moves past every neighbour it sorts strictly before (towards the start)
    // or after (towards the end). While the others stand in order those neighbours form
    // one run next to it, whose far end a bisection over the blocks of the physical order
    // finds (the record itself counted on the near side of the run); otherwise they are
    // walked one by one.
    const bool bisect = FOrderedBySort && BisectableType(type);
    const TdxRecordStore::Slot moving = FStore.SlotAt(FCurrentRecord);
    // The entries carry heads of the sort values: where the record's head and an entry's
    // differ, they decide the comparison without reading the entry's record.
    const TdxRecordStore::HeadForm form = SortHeadForm(*column);
    const bool withHeads = form.Form != TdxRecordStore::HeadForm::kNone && FStore.Heads() == form;
    const uint64_t head = FStore.PhysicalEntry(current).Head();
    const auto entryVersus = [&](const TdxRecordStore::Entry& entry) {
        if (withHeads && entry.Head() != head) return head < entry.Head() ? -1 : 1;
        return CompareValues(value, FStore.SlotValues(entry.RecordSlot)[at].Data(), type, maxLength);
    };
    const auto sortsBefore = [&](int position) { return compareWith(position) == -direction; };
    const auto sortsAfter = [&](int position) { return compareWith(position) == direction; };
    if (current > 0 && sortsBefore(current - 1)) {
        // The first position of the run [.., current - 1] that the record sorts before.
        int target = current - 1;
        if (bisect) {
            target = FStore.PhysicalLowerBound([&](const TdxRecordStore::Entry& entry) {
                return entry.RecordSlot != moving && entryVersus(entry) != -direction;
            });
        } else {
            while (target >= 0 && sortsBefore(target)) --target;
            ++target;
        }
        MoveCurrentRecord(target);
    } else if (current < n - 1 && sortsAfter(current + 1)) {
        // The last position of the run [current + 1, ..] that the record sorts after.
        int target = current + 1;
        if (bisect) {
            target = FStore.PhysicalLowerBound([&](const TdxRecordStore::Entry& entry) {
                         return entry.RecordSlot == moving || entryVersus(entry) == direction;
                     }) -
                     1;
        } else {
            while (target < n && sortsAfter(target)) ++target;
            --target;
        }
        MoveCurrentRecord(target);
    }
}

void TdxMemData::MoveCurrentRecord(int target) {
    if (FStore.ActiveOrder() != TdxRecordStore::kPhysicalOrder) {
        // Under an index the move changes only the physical order: the cursor, the
        // record's place in the active order and the view stay.
        MoveStoredRecord(FStore.PhysicalOf(FCurrentRecord), target);
        return;
    }
    const int from = FCurrentRecord;
    if (from == target) return;
    // The record takes its values, identifier, blob values and filter-list entry along;
    // the entries of the records passed over follow their records.
    MoveStoredRecord(from, target);
    FCurrentRecord = target;
    if (!FVisible.FilterActive()) return;
    const int entry = FVisible.IndexOf(target);
    if (entry >= 0) FVisible.SetCurrentFilterPos(entry);
}
