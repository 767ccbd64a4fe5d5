/*
 * FieldTypeName maps field types to names through a table indexed by enum value. IsBlobType sorts
 * types by an enum range. DatabaseError raises the framework's error, with the component's name in
 * front when it has one.
 */
#include "dataset/dbconsts.h"

namespace {
constexpr const char* kTypeNames[] = {
    "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat",
    "ftCurrency", "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes",
    "ftAutoInc", "ftBlob", "ftMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle",
    "ftTypedBinary", "ftCursor", "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",
    "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob", "ftVariant",
    "ftInterface", "ftIDispatch", "ftGuid"};
}  // namespace

const char* FieldTypeName(TFieldType type) {
    const auto index = static_cast<size_t>(type);
    // Any value past the table's end gives "ftUnknown".
    return index < sizeof kTypeNames / sizeof kTypeNames[0] ? kTypeNames[index] : "ftUnknown";
}

// This relies on enum order. Only ftBlob through ftTypedBinary count, so ftOraBlob and ftOraClob
// do not.
bool IsBlobType(TFieldType type) { return type >= ftBlob && type <= ftTypedBinary; }

void DatabaseError(const std::string& message, const TComponent* component) {
    if (component && !component->Name().empty())
        throw EDatabaseError(component->Name() + ": " + message);
    throw EDatabaseError(message);
}
