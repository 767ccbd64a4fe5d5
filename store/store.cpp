/*
 * Builds the open registration table that the subcommands and tests use, moves a record's values
 * between the table's fields and a TRegistrationValues array in schema order, and words what the
 * operator is told of a conflict.
 */
#include "store/store.h"

TRegistrationTable::TRegistrationTable() {
    Table = new TdxMemData(&Owner);
    // The name is set before the fields are added, so each field is named dxMemData1 followed by
    // its field name; the table opens only afterwards, since AddRegistrationFields needs it
    // closed.
    Table->SetName("dxMemData1");
    AddRegistrationFields(*Table, &Owner);
    Table->SetActive(true);
}

TRegistrationValues CurrentValues(TdxMemData& table) {
    TRegistrationValues values;
    for (int f = 0; f < kRegistrationFieldCount; ++f)
        values[static_cast<size_t>(f)] = table.FieldByName(kRegistrationFieldNames[static_cast<size_t>(f)])->AsString();
    return values;
}

void SetCurrentValues(TdxMemData& table, const TRegistrationValues& values) {
    for (int f = 0; f < kRegistrationFieldCount; ++f) {
        TField* field = table.FieldByName(kRegistrationFieldNames[static_cast<size_t>(f)]);
        const AnsiString& value = values[static_cast<size_t>(f)];
        if (value.empty()) field->Clear();
        else field->SetAsString(value);
    }
}

std::string ConflictMessage(const TStoreConflict& conflict, bool typedKept) {
    // A delete is checked first, whatever Current holds. Then a present Current means changed and
    // none means deleted: no delete, no Current and typedKept true gives the new-registration
    // text.
    if (conflict.Delete)
        return "Another operator changed this registration meanwhile, so it was not deleted; "
               "it now shows the current values";
    if (conflict.Current) {
        return typedKept ? "Another operator changed this registration meanwhile, so your changes were not "
                           "stored; they are back in the edit, over the current values"
                         : "Another operator changed this registration meanwhile, so your changes were not "
                           "stored; it now shows the current values";
    }
    return typedKept ? "Another operator deleted this registration meanwhile, so your changes were not stored; "
                       "they are kept in a new registration, not yet posted"
                     : "Another operator deleted this registration meanwhile, so your changes were not stored";
}
