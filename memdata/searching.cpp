// Locate and lookup. A key is converted once into the field's stored form and compared
// with the value values byte-wise through CompareValues (or MatchString for text with
// options); on the sort field without a filter in force the sort column is bisected.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "dataset/guards.h"
#include "memdata/dxmdaset.h"

namespace {

[[noreturn]] void ConversionFailed() { throw EVariantError(Msg::VarTypeCastError); }

template <typename T>
void WriteAs(uint8_t* destination, T value) {
    std::memcpy(destination, &value, sizeof value);
}

uint8_t FoldAscii(uint8_t byte) { return byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte; }

// A key value taken as a date-time value: numbers as they are, texts in the date and
// time fields' own forms (or as numbers).
TDateTime VariantToDateTime(const Variant& value) {
    if (value.Type() == varString) {
        const AnsiString text = Trim(value.AsString());
        TDateTime result = 0;
        double number = 0;
        if (TryStrToFloat(text, number)) return number;
        if (TryStrToDateTime(text, result) || TryStrToDate(text, result) || TryStrToTime(text, result))
            return result;
        ConversionFailed();
    }
    return value.AsDouble();
}

// A decimal key in the decimal record, converted the way the decimal field converts a
// value it is given: text exactly, whole numbers and other numbers as currency values.
TBcd VariantToBcd(const Variant& value) {
    TBcd result;
    switch (value.Type()) {
        case varString:
            if (!TryStrToBcd(Trim(value.AsString()), result)) ConversionFailed();
            return result;
        case varInteger: {
            const int64_t number = value.AsInt64();
            constexpr int64_t kLimit = INT64_MAX / CurrencyScale;
            if (number > kLimit || number < -kLimit) ConversionFailed();
            return CurrToBcd(number * CurrencyScale);
        }
        default: {
            TCurrency amount = 0;
            if (!DoubleToCurr(value.AsDouble(), amount)) ConversionFailed();
            return CurrToBcd(amount);
        }
    }
}

}  // namespace

// --- Keys in stored form ---------------------------------------------------------------

void TdxMemData::DateTimeToStoredValue(uint8_t* destination, TField* field, TDateTime value) {
    const double scaled = std::nearbyint(value * MSecsPerDay);  // ties to even
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) ConversionFailed();
    const auto t = static_cast<int64_t>(scaled);
    const int64_t magnitude = t < 0 ? -t : t;
    const int64_t day = DateDelta + (t < 0 ? -(magnitude / MSecsPerDay) : magnitude / MSecsPerDay);
    const int64_t msecs = magnitude % MSecsPerDay;
    switch (field->DataType()) {
        case ftDate:
            if (day < INT32_MIN || day > INT32_MAX) ConversionFailed();
            WriteAs<int32_t>(destination, static_cast<int32_t>(day));
            break;
        case ftTime: WriteAs<int32_t>(destination, static_cast<int32_t>(msecs)); break;
        default:
            WriteAs<double>(destination, static_cast<double>(day) * MSecsPerDay + static_cast<double>(msecs));
            break;
    }
}

bool TdxMemData::VariantToStoredValue(const Variant& value, uint8_t* destination, TField* field) {
    switch (field->DataType()) {
        case ftString: {
            // The buffer holds at most the field's size and the zero byte; callers refuse
            // longer keys before they get here.
            const AnsiString text = value.AsString();
            const size_t room = static_cast<size_t>(std::max(field->DataSize() - 1, 0));
            const size_t length = std::min(text.size(), room);
            std::memcpy(destination, text.data(), length);
            destination[length] = 0;
            return true;
        }
        case ftSmallint:
        case ftWord:
            WriteAs<uint16_t>(destination, static_cast<uint16_t>(value.AsInteger() & 0xFFFF));
            return true;
        case ftInteger:
        case ftAutoInc: WriteAs<int32_t>(destination, value.AsInteger()); return true;
        case ftBoolean: WriteAs<uint16_t>(destination, value.AsBoolean() ? 1 : 0); return true;
        case ftFloat:
        case ftCurrency: WriteAs<double>(destination, value.AsDouble()); return true;
        case ftBCD: WriteAs<TBcd>(destination, VariantToBcd(value)); return true;
        case ftDate:
        case ftTime:
        case ftDateTime: DateTimeToStoredValue(destination, field, VariantToDateTime(value)); return true;
        default: return false;
    }
}

// --- Matching --------------------------------------------------------------------------

bool TdxMemData::KeyTooLong(const TField* field, const Variant& key) const {
    return CharacterCount(key.AsString(), CodePage()) > static_cast<size_t>(std::max(field->Size(), 0));
}

int TdxMemData::MatchString(const AnsiString& key, const uint8_t* stored, int storedMax,
                            int keyLength, bool partial, bool caseInsensitive, TCodePage codePage) {
    const void* end = std::memchr(stored, 0, static_cast<size_t>(std::max(storedMax, 0)));
    const int n = end ? static_cast<int>(static_cast<const uint8_t*>(end) - stored) : storedMax;
    const int m = std::min(keyLength, static_cast<int>(key.size()));
    // UTF-8 text ignoring case: Unicode case folding may change a text's length ("ß" and
    // "SS"), so the lengths tell nothing before the folded characters are compared.
    if (caseInsensitive && codePage == cpUtf8)
        return MatchUtf8Folded(stored, static_cast<size_t>(n), reinterpret_cast<const uint8_t*>(key.data()),
                               static_cast<size_t>(m), partial)
                   ? 0
                   : 1;
    if (n != m && !(n > m && partial)) return -1;
    for (int i = 0; i < m; ++i) {
        uint8_t a = static_cast<uint8_t>(key[static_cast<size_t>(i)]), b = stored[i];
        if (caseInsensitive) {
            a = FoldAscii(a);
            b = FoldAscii(b);
        }
        if (a != b) return static_cast<int>(a) - static_cast<int>(b);
    }
    return 0;
}

int TdxMemData::FindSortedPosition(const uint8_t* key, bool descending, bool& found) const {
    found = false;
    const TdxMemField* column = SortColumn();
    if (!column) return -1;
    const int n = FStore.Count();
    const uint8_t type = column->DataType();
    const int maxLength = column->DataSize();
    const int at = column->ColumnIndex();
    // The physical entries carry the heads of the sort column's values: where the key's
    // head differs from a record's, the heads decide the comparison and the record is
    // not read. Each probe otherwise waits for memory three times (the entry, where the
    // record lies, the record).
    const TdxRecordStore::HeadForm form = SortHeadForm(*column);
    const bool withHeads = form.Form != TdxRecordStore::HeadForm::kNone && FStore.Heads() == form;
    const uint64_t keyHead = withHeads ? TdxRecordStore::HeadOf(form, key) : 0;
    // In a table that stands in the sort column's order, the records whose heads equal the
    // key's lie in one run, [tieFirst, tieEnd); its two ends are known after a bisection of
    // the blocks' first heads (a compact array) except inside the two blocks where they
    // lie, which are bisected by their heads only if the search below probes them. A
    // probe outside the run is answered from its position (the kinds with heads compare
    // as -1, 0 or 1); one inside it compares the record, or needs nothing when the key's
    // head holds the whole key. The search thus takes the same steps to the same record,
    // of several equal ones, without reading the entries it probes, scattered over the
    // whole order.
    const bool byHeads = withHeads && FOrderedBySort;
    const int sense = descending ? -1 : 1;
    const bool whole = byHeads && TdxRecordStore::HeadIsWhole(form, key);
    // Whether the entry's head sorts before the key's, or before it or with it.
    const auto headBefore = [&](const TdxRecordStore::Entry& entry) {
        return descending ? entry.Head() > keyHead : entry.Head() < keyHead;
    };
    const auto headNotAfter = [&](const TdxRecordStore::Entry& entry) {
        return headBefore(entry) || entry.Head() == keyHead;
    };
    std::optional<TdxRecordStore::PhysicalBound<std::decay_t<decltype(headBefore)>>> tieFirst;
    std::optional<TdxRecordStore::PhysicalBound<std::decay_t<decltype(headNotAfter)>>> tieEnd;
    if (byHeads) {
        tieFirst.emplace(FStore.PhysicalBoundOf(headBefore));
        tieEnd.emplace(FStore.PhysicalBoundOf(headNotAfter));
    }
    // CompareValues(key, value at i), or with `valueFirst` CompareValues(value at i, key).
    const auto compareAt = [&](int i, bool valueFirst = false) {
        if (byHeads) {
            const int place = tieFirst->IsBefore(i) ? 1 : tieEnd->IsBefore(i) ? 0 : -1;
            if (place != 0 || whole) return (valueFirst ? -place : place) * sense;
        }
        const TdxRecordStore::Entry& entry = FStore.PhysicalEntry(i);
        if (withHeads && entry.Head() != keyHead) return (keyHead < entry.Head()) != valueFirst ? -1 : 1;
        const uint8_t* value = FStore.SlotValues(entry.RecordSlot)[at].Data();
        return valueFirst ? CompareValues(value, key, type, maxLength) : CompareValues(key, value, type, maxLength);
    };

    if (n == 0) return -1;
    if (compareAt(0, true) == sense) return -1;
    if (compareAt(n - 1) == sense) return n - 1;

    int lo = 0, hi = n - 1, probe = -1;
    do {
        if (hi - lo == 1) {
            if (lo == probe) lo = hi;
            if (hi == probe) hi = lo;
        }
        const int mid = lo + (hi - lo) / 2;
        probe = mid;
        const int c = compareAt(mid);
        if (c == 0) break;
        if (c * sense > 0)
            lo = mid;
        else
            hi = mid;
    } while (lo != hi);

    int index = probe;
    const int c = compareAt(index);
    if (c == 0) {
        found = true;
        return index;
    }
    if (index < n - 1 && c * sense > 0) ++index;
    return index;
}

int TdxMemData::IdenticalNeighbour(const TdxMemField& column, const uint8_t* key, int index) const {
    const auto& values = column.Values();
    const size_t length = std::strlen(reinterpret_cast<const char*>(key)) + 1;
    const auto identical = [&](int i) {
        const TdxStoredValue stored = values[static_cast<size_t>(i)];
        return stored.HasValue() != 0 && std::memcmp(stored.Data(), key, length) == 0;
    };
    if (identical(index)) return index;
    const auto equal = [&](int i) {
        return CompareValues(values[static_cast<size_t>(i)].Data(), key, ftString, column.DataSize()) == 0;
    };
    int first = index;
    while (first > 0 && equal(first - 1)) --first;
    const int n = static_cast<int>(values.size());
    for (int i = first; i < n && equal(i); ++i)
        if (identical(i)) return i;
    return index;
}

// --- Locate, lookup and the position of a value -----------------------------------------

bool TdxMemData::LocateRecord(const std::string& keyFields, const Variant& keyValues,
                              TLocateOptions options) {
    const bool lookupMode = FLookupTarget != -1;
    const bool withOptions = !options.Empty();
    const bool caseInsensitive = options.Contains(loCaseInsensitive);
    const bool partial = options.Contains(loPartialKey);

    // The first visible record, in visible order, that `matches`: made current, or in
    // lookup mode recorded in LookupTarget by its physical index.
    const auto scan = [&](auto&& matches) {
        const int visible = CountRecords();
        for (int k = 0; k < visible; ++k) {
            const int p = FVisible.PhysicalOfVisible(k);
            if (!matches(p)) continue;
            if (lookupMode)
                FLookupTarget = p;
            else
                MoveToRecordNumber(k + 1);
            return true;
        }
        return false;
    };

    if (TField* field = FindField(keyFields)) {
        // A lookup has ended a pending edit itself before it entered lookup mode.
        if (!lookupMode) CheckBrowseMode();
        CursorPosChanged();
        const TdxMemField* column = FMemFields->FindColumn(field);
        if (!column) return false;  // a blob field has no values to match
        const uint8_t type = column->DataType();
        const int size = column->DataSize();

        if (keyValues.IsNull())
            return scan([&](int p) { return column->StoredHasValue(p) == 0; });
        if (type == ftString && KeyTooLong(field, keyValues)) return false;

        std::vector<uint8_t> key(static_cast<size_t>(size));
        if (!VariantToStoredValue(keyValues, key.data(), field)) return false;

        if (!FVisible.FilterActive() && !withOptions && FStore.ActiveOrder() != TdxRecordStore::kPhysicalOrder) {
            // The active index bisected on its first field.
            bool usable = false;
            const int index = LocateInIndex(*column, key.data(), usable);
            if (usable) {
                if (index < 0) return false;
                if (lookupMode)
                    FLookupTarget = index;
                else
                    MoveToRecordNumber(index + 1);
                return true;
            }
        } else if (!FVisible.FilterActive() && SortColumn() == column &&
                   FStore.ActiveOrder() == TdxRecordStore::kPhysicalOrder) {
            bool found = false;
            int index = FindSortedPosition(key.data(), (FSortFlags.Bits() & (1u << soDesc)) != 0, found);
            if (index == -1) return false;
            // Without options a text must be identical, case included. A case-insensitive
            // sort keeps the spellings of one text side by side in any order, so the
            // bisection may land on another spelling than the key's: the first identical
            // one among its equal neighbours is the match.
            if (found && type == ftString) index = IdenticalNeighbour(*column, key.data(), index);
            if (lookupMode) {
                if (found) FLookupTarget = index;
                return found;
            }
            MoveToRecordNumber(index + 1);
            // With options the nearest record counts as found; without, only an equal
            // value: texts identical, case included; other kinds equal in their stored
            // form, as the scan compares them (so that a date given as text matches).
            if (withOptions) return true;
            return type == ftString ? field->AsVariant() == keyValues : found;
        }

        const bool stringMode = type == ftString && withOptions;
        const AnsiString keyText = stringMode ? DecodeString(key.data(), size) : AnsiString();
        const int keyLength = static_cast<int>(keyText.size());
        return scan([&](int p) {
            const uint8_t* stored = column->Values()[static_cast<size_t>(p)].Data();
            if (stringMode)
                return MatchString(keyText, stored, size, keyLength, partial, caseInsensitive, CodePage()) == 0;
            return CompareValues(key.data(), stored, type, size) == 0;
        });
    }

    if (!keyValues.IsArray()) return false;

    if (!lookupMode) CheckBrowseMode();
    CursorPosChanged();
    std::vector<TField*> fields;
    GetFieldList(fields, keyFields);

    // One stored key per field; a key that cannot stand in its field never matches.
    struct Key {
        const TdxMemField* column = nullptr;
        std::vector<uint8_t> bytes;
        AnsiString text;
        bool usable = false;
    };
    std::vector<Key> keys(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        TField* field = fields[i];
        Key& k = keys[i];
        const Variant& value = keyValues[static_cast<int>(i)];
        k.column = FMemFields->FindColumn(field);
        k.bytes.assign(static_cast<size_t>(std::max(field->DataSize(), 1)), 0);
        bool tooLong = false;
        if (field->DataType() == ftString) tooLong = KeyTooLong(field, value);
        k.usable = VariantToStoredValue(value, k.bytes.data(), field) && k.column && !tooLong;
        if (k.usable && field->DataType() == ftString)
            k.text = DecodeString(k.bytes.data(), k.column->DataSize());
    }
    for (const Key& k : keys)
        if (!k.usable) return false;

    return scan([&](int p) {
        for (const Key& k : keys) {
            const uint8_t* stored = k.column->Values()[static_cast<size_t>(p)].Data();
            const int size = k.column->DataSize();
            const int c = k.column->DataType() == ftString && withOptions
                              ? MatchString(k.text, stored, size, static_cast<int>(k.text.size()),
                                            partial, caseInsensitive, CodePage())
                              : CompareValues(k.bytes.data(), stored, k.column->DataType(), size);
            if (c != 0) return false;
        }
        return true;
    });
}

Variant TdxMemData::LookupValue(const std::string& keyFields, const Variant& keyValues,
                                const std::string& resultFields) {
    TField* resultField = FindField(resultFields);
    Variant result = dynamic_cast<TStringField*>(resultField) ? Variant(AnsiString()) : Variant(false);
    // A pending edit is posted before the lookup mode begins, so that the handlers of that
    // post (AfterPost locating a record) run in normal mode. While the record is held by
    // its own post or field check it stays pending, and the lookup sees the stored records.
    if (resultField && !PendingRecordHeld() && (FindField(keyFields) || keyValues.IsArray()))
        CheckBrowseMode();
    // LookupTarget gets back the value it had before the lookup, however the lookup ends:
    // -1, or the outer lookup's mark when a handler looks up inside a lookup.
    TScopeExitGuard reset([this, saved = FLookupTarget] { FLookupTarget = saved; });
    FLookupTarget = -100;
    if (resultField) {
        LocateRecord(keyFields, keyValues, {});
        const TdxMemField* column = FMemFields->FindColumn(resultField);
        if (FLookupTarget >= 0 && column)
            result = ValueToVariant(column->StoredData(FLookupTarget), column->DataType(), column->DataSize());
    }
    return result;
}

int32_t TdxMemData::PositionOfValue(const std::string& fieldName, const Variant& value) {
    TField* field = FindField(fieldName);
    const TdxMemField* column = field ? FMemFields->FindColumn(field) : nullptr;
    if (!column) return -1;
    std::vector<uint8_t> block(static_cast<size_t>(column->DataSize()));

    // The value goes through the field's own conversion and checks in a temporary new
    // record, which is cancelled again however the assignment ends.
    {
        TControlsDisabledGuard held(*this);
        Insert();
        try {
            field->SetAsVariant(value);
            FMemFields->ReadFieldFromBuffer(ActiveBuffer(), block.data(), field);
        } catch (...) {
            try {
                Cancel();
            } catch (...) {
            }
            throw;
        }
        Cancel();
    }

    const uint8_t type = column->DataType();
    const int size = column->DataSize();
    const int stored = StoredRecordCount();
    for (int p = 0; p < stored; ++p)
        if (CompareValues(block.data(), column->Values()[static_cast<size_t>(p)].Data(), type, size) == 0)
            return p + 1;
    return -1;
}
