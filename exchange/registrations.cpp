/*
 * Implements the registration store over a memory table, and two reads that work with any
 * TRegistrationRecords. ForEach walks the table from its first record inside guards. Add appends
 * and posts one record per registration. AllRegistrations and FindRegistrations collect what
 * ForEach hands them.
 */
#include "exchange/registrations.h"

#include "base/unicodetext.h"

#include "dataset/guards.h"
#include "memdata/dxmdaset.h"
#include "store/store.h"

void TMemDataRegistrations::ForEach(const std::function<void(const TRegistrationValues&)>& visit) {
    if (!FTable.Active()) return;
    FTable.CheckBrowseMode();
    const TControlsDisabledGuard display(FTable);
    const TBookmarkRestoreGuard place(FTable);
    for (FTable.First(); !FTable.Eof(); FTable.Next()) visit(CurrentValues(FTable));
}

void TMemDataRegistrations::Add(const std::vector<TRegistrationValues>& registrations) {
    if (registrations.empty()) return;
    FTable.CheckBrowseMode();
    const TControlsDisabledGuard display(FTable);
    try {
        for (const TRegistrationValues& registration : registrations) {
            FTable.Append();
            SetCurrentValues(FTable, registration);
            FTable.Post();
        }
    } catch (...) {
        // A record that could not be posted is not left half made.
        if (FTable.State() == dsInsert) FTable.Cancel();
        throw;
    }
}

std::vector<TRegistrationValues> AllRegistrations(TRegistrationRecords& records) {
    std::vector<TRegistrationValues> all;
    records.ForEach([&all](const TRegistrationValues& registration) { all.push_back(registration); });
    return all;
}

std::vector<TRegistrationValues> FindRegistrations(TRegistrationRecords& records, std::string_view text) {
    const std::string wanted = FoldUtf8(text);
    std::vector<TRegistrationValues> found;
    records.ForEach([&](const TRegistrationValues& registration) {
        for (const AnsiString& value : registration) {
            // An empty `text` is found at position 0 of every value, so every registration
            // matches. The return ends the scan of this registration's fields, so each
            // registration is listed at most once.
            if (FoldUtf8(value).find(wanted) != std::string::npos) {
                found.push_back(registration);
                return;
            }
        }
    });
    return found;
}
