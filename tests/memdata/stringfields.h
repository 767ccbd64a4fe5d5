// Tables of plain string fields for the engine's tests and its fuzzer.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "dataset/fields.h"

// String fields of the given names and sizes, in that order, owned by `owner` and joined to
// `table`.
inline std::vector<TStringField*> AddStringFields(TComponent& owner, TDataSet* table,
                                                  std::initializer_list<std::pair<const char*, int>> shape) {
    std::vector<TStringField*> fields;
    for (const auto& [name, size] : shape) {
        auto* field = new TStringField(&owner);  // owned by `owner`
        field->SetFieldName(name);
        field->SetSize(size);
        field->SetDataSet(table);
        fields.push_back(field);
    }
    return fields;
}
