// Enumerations, the data-access error and the framework's message texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "base/classes.h"
#include "base/sets.h"
#include "base/sysutils.h"

// The order matters. FieldTypeName indexes a parallel name table by this value, and IsBlobType
// tests the span from ftBlob to ftTypedBinary, so new or moved entries must keep both in step.
enum TFieldType : uint8_t {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
    ftInterface, ftIDispatch, ftGuid
};
// "ftString", "ftInteger", ...
const char* FieldTypeName(TFieldType type);
bool IsBlobType(TFieldType type);

// A data source maps dsInactive to inactive links. dsEdit, dsInsert and dsSetKey make its writable
// links editing.
enum TDataSetState : uint8_t {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
    dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};
// Insert marks a new buffer bfBOF when the record after it is not bfCurrent. Append marks its lone
// new record bfEOF.
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };
// In CheckOperation, daFail rethrows the error, daAbort calls Abort and daRetry runs the operation
// again. An error handler that leaves the action unset fails.
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum TResyncModeFlag : uint8_t { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeFlag>;
// For deFieldChange, info carries a TField pointer, and for deDataSetScroll it carries the scroll
// distance. A data source handles deUpdateState itself and does not pass it on to its links.
enum TDataEvent : uint8_t {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
    deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
    deFocusControl
};

// A record buffer: the flat byte image of one record, laid out by the dataset's engine.
using TRecordBuffer = uint8_t*;

// The failure of a data-access operation.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// Calls an event through a copy of its handler: a handler that replaces or clears itself
// while it runs (a one-shot handler) must not be destroyed during its own call.
template <typename Event, typename... Args>
void CallEvent(const Event& event, Args&&... args) {
    // An empty handler makes the call do nothing, so callers need not test it first.
    if (!event) return;
    const Event handler = event;
    handler(std::forward<Args>(args)...);
}

// Raises EDatabaseError; when `component` has a name the text is "name: message".
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);

namespace DbMsg {
// Texts with %s are templates for Format, filled in order, for example with a field's display
// name.
inline constexpr const char* NotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* DataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* DataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* DataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* DataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* FieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* FieldNotFound = "Field '%s' not found";
inline constexpr const char* FieldRequired = "Field '%s' must have a value";
inline constexpr const char* FieldAccessError = "Cannot access field '%s' as type %s";
// The placeholders come in this order: the value, the field, then the lower and upper bounds.
inline constexpr const char* FieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* InvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* InvalidFloatValue =
    "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* InvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* InvalidDate = "'%s' is not a valid date";
inline constexpr const char* InvalidTime = "'%s' is not a valid time";
inline constexpr const char* InvalidDateTime = "'%s' is not a valid date and time";
inline constexpr const char* DuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* RecordNotFound = "Record not found";
inline constexpr const char* FieldTypeMismatch = "Type mismatch for field '%s'";
inline constexpr const char* CircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* NoDataSet = "Field '%s' has no dataset";
// This error is raised when a record is ended, posted, cancelled or deleted while a field check is
// running or the engine is storing the record.
inline constexpr const char* RecordBusy =
    "Cannot leave the record while it is being posted or validated";
}  // namespace DbMsg

// Forward declarations let the event types below name TDataSet and TField before their own headers
// are included.
class TDataSet;
class TField;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFieldNotifyEvent = std::function<void(TField* Sender)>;
using TFieldGetTextEvent = std::function<void(TField* Sender, AnsiString& Text, bool DisplayText)>;
using TFieldSetTextEvent = std::function<void(TField* Sender, const AnsiString& Text)>;
