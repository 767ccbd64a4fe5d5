// Value comparison and sorting: the records stand in the order of SortedField. There is
// no separate index: a record's physical position is its place in the sort order, so a
// full re-sort permutes the cells of every column, RecordIds and BlobRecords alike, and
// a post moves only the posted record.
#include <algorithm>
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

// Moves the entry at position `from` to position `to`; the entries in between shift by
// one towards `from`.
template <typename List>
void MoveEntry(List& list, int from, int to) {
    const auto first = list.begin();
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else if (to < from)
        std::rotate(first + to, first + from, first + from + 1);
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
    switch (dataType) {
        case ftString: {
            // One pass up to the first difference or the end of the shorter text: the
            // order of comparing over the shorter length and then by length, without
            // measuring both texts first. Folding never makes or removes a zero byte.
            const bool fold = (FSortFlags.Bits() & kSortCaseInsensitive) != 0;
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
    if (n > 0) SortRange(0, n - 1, column->DataType(), (FSortFlags.Bits() & kSortDesc) != 0);
    RebuildFilterList();
    if (!FFilterActive) MoveToRecordNumber(FCurrentRecord + 1);
}

void TdxMemData::SortRange(int left, int right, uint8_t dataType, bool descending) {
    const TdxMemField* column = SortColumn();
    const std::vector<TdxMemFieldRec>& cells = column->Cells();
    const int maxLength = column->DataSize();
    // Ties are broken by position against the pivot's fixed position, never reversed.
    const auto compareForSort = [&](int p, int pivotCell, int pivotPos) {
        const int c = CompareValues(cells[static_cast<size_t>(p)].Data(),
                                    cells[static_cast<size_t>(pivotCell)].Data(), dataType, maxLength);
        if (c != 0) return descending ? -c : c;
        return (p > pivotPos) - (p < pivotPos);
    };
    // Hoare partitioning around the middle position. The smaller part is sorted by a
    // recursive call and the larger one by the next round of this loop, so the depth
    // stays logarithmic; the two parts never interact, so the order is the same as
    // sorting both by recursion.
    while (left < right) {
        int i = left, j = right;
        const int pivotPos = left + (right - left) / 2;
        int pivotCell = pivotPos;  // follows the pivot's cell through the swaps
        do {
            while (i < right && compareForSort(i, pivotCell, pivotPos) < 0) ++i;
            while (j > left && compareForSort(j, pivotCell, pivotPos) > 0) --j;
            if (i <= j) {
                SwapRecords(i, j);
                if (pivotCell == i)
                    pivotCell = j;
                else if (pivotCell == j)
                    pivotCell = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - left < right - i) {
            if (left < j) SortRange(left, j, dataType, descending);
            left = i;
        } else {
            if (i < right) SortRange(i, right, dataType, descending);
            right = j;
        }
    }
}

void TdxMemData::SwapRecords(int i, int j) {
    if (i == j) return;
    const auto a = static_cast<size_t>(i), b = static_cast<size_t>(j);
    for (int k = 0; k < FMemFields->Count(); ++k) {
        auto& cells = FMemFields->Column(k)->Cells();
        std::swap(cells[a], cells[b]);
    }
    std::swap(FRecordIds[a], FRecordIds[b]);
    if (!FBlobRecords.empty()) std::swap(FBlobRecords[a], FBlobRecords[b]);
}

// --- Moving one posted record to its place ---------------------------------------------

void TdxMemData::RepositionCurrentRecord() {
    if (FBulkUpdate || !FOpened) return;
    const int n = StoredRecordCount();
    if (n < 2) return;
    TdxMemField* column = SortColumn();
    if (!column) return;
    const int c = FCurrentRecord;
    if (c < 0 || c >= n) return;

    const int d = (FSortFlags.Bits() & kSortDesc) != 0 ? -1 : 1;
    const uint8_t type = column->DataType();
    const int maxLength = column->DataSize();
    const auto& cells = column->Cells();
    const uint8_t* v = cells[static_cast<size_t>(c)].Data();
    const auto compareWith = [&](int t) {
        return CompareValues(v, cells[static_cast<size_t>(t)].Data(), type, maxLength);
    };

    if (c > 0 && compareWith(c - 1) == -d) {
        int t = c - 1;
        while (t >= 0 && compareWith(t) == -d) --t;
        MoveCurrentRecord(t + 1);
    } else if (c < n - 1 && compareWith(c + 1) == d) {
        int t = c + 1;
        while (t < n && compareWith(t) == d) ++t;
        MoveCurrentRecord(t - 1);
    }
}

void TdxMemData::MoveCurrentRecord(int target) {
    const int a = FCurrentRecord;
    if (a == target) return;
    for (int k = 0; k < FMemFields->Count(); ++k) MoveEntry(FMemFields->Column(k)->Cells(), a, target);
    MoveEntry(FRecordIds, a, target);
    if (!FBlobRecords.empty()) MoveEntry(FBlobRecords, a, target);
    FCurrentRecord = target;

    if (!FFilterActive) return;
    // Entries are physical position + 1: the records passed over shift by one towards
    // the old place, and the moved record's entry goes where the list stays ascending.
    const int32_t moved = a + 1;
    const auto count = static_cast<int32_t>(FFilterList.size());
    int32_t at = -1;
    if (FCurrentFilterPos >= 0 && FCurrentFilterPos < count &&
        FFilterList[static_cast<size_t>(FCurrentFilterPos)] == moved) {
        at = FCurrentFilterPos;
    } else {
        const auto it = std::find(FFilterList.begin(), FFilterList.end(), moved);
        if (it != FFilterList.end()) at = static_cast<int32_t>(it - FFilterList.begin());
    }
    if (at >= 0) FFilterList.erase(FFilterList.begin() + at);
    for (int32_t& e : FFilterList) {
        if (a < e - 1 && e - 1 <= target)
            --e;
        else if (target <= e - 1 && e - 1 < a)
            ++e;
    }
    if (at >= 0) {
        const auto place = std::lower_bound(FFilterList.begin(), FFilterList.end(), target + 1);
        FCurrentFilterPos = static_cast<int32_t>(place - FFilterList.begin());
        FFilterList.insert(place, target + 1);
    }
}
