// A small table of any field types, filled row by row through the framework, with the
// views the ordering, filtering and search tests look at.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "memdata/dxmdaset.h"
#include "tests/memdata/probe.h"

struct FieldInfo {
    std::string name;
    TFieldType type;
    int size = 0;
};

// A cell's text as the row gives it; none leaves the field without a value.
using Cell = std::optional<std::string>;

class ValueTable {
public:
    explicit ValueTable(std::initializer_list<FieldInfo> fields, bool open = true) {
        table = new TdxMemData(&owner);  // owned by `owner`
        for (const FieldInfo& info : fields) {
            TField* field = CreateFieldOfType(&owner, info.type, info.size);
            field->SetFieldName(info.name);
            field->SetDataSet(table);
        }
        if (open) table->Open();
    }

    TField* F(const std::string& name) const { return table->FieldByName(name); }

    // Appends and posts one record; cell i goes to field i (the hidden RecId not counted).
    void Add(std::initializer_list<Cell> cells) {
        table->Append();
        int i = 0;
        for (const Cell& cell : cells) {
            if (cell) DataField(i)->SetAsString(*cell);
            ++i;
        }
        table->Post();
    }
    void AddRows(std::initializer_list<std::initializer_list<Cell>> rows) {
        for (const auto& row : rows) Add(row);
    }
    // One integer field per row.
    void AddNumbers(std::initializer_list<int> values) {
        for (int v : values) Add({std::to_string(v)});
    }

    // The stored values of a field in physical order, as text ("-" without a value).
    std::vector<std::string> Stored(const std::string& name) {
        TdxMemField* column = TdxMemDataProbe::MemFields(*table).FindColumn(F(name));
        std::vector<std::string> out;
        for (int i = 0; i < TdxMemDataProbe::StoredRecordCount(*table); ++i) {
            if (!column->StoredHasValue(i)) {
                out.emplace_back("-");
                continue;
            }
            out.push_back(TdxMemData::ValueToVariant(column->StoredData(i), column->DataType(),
                                                     column->DataSize())
                              .AsString());
        }
        return out;
    }

    // The field's value in every visible record, walking First to Eof.
    std::vector<std::string> Visible(const std::string& name) {
        std::vector<std::string> out;
        for (table->First(); !table->Eof(); table->Next()) out.push_back(F(name)->AsString());
        return out;
    }

    std::vector<int32_t> FilterList() const { return TdxMemDataProbe::FilterList(*table); }
    std::vector<int32_t> RecordIds() const { return TdxMemDataProbe::RecordIds(*table); }
    bool FilterActive() const { return TdxMemDataProbe::FilterActive(*table); }
    int CurrentRecord() const { return TdxMemDataProbe::CurrentRecord(*table); }
    int CurrentFilterPos() const { return TdxMemDataProbe::CurrentFilterPos(*table); }

    // Moves to the first visible record whose field reads `text`.
    void GoTo(const std::string& name, const std::string& text) {
        for (table->First(); !table->Eof(); table->Next())
            if (F(name)->AsString() == text) return;
        ADD_FAILURE() << "no visible record with " << name << " = " << text;
    }

    TComponent owner{nullptr};
    TdxMemData* table = nullptr;

private:
    TField* DataField(int i) const {
        int seen = 0;
        for (TField* field : table->Fields()) {
            if (field == table->RecIdField()) continue;
            if (seen++ == i) return field;
        }
        return nullptr;
    }
};
