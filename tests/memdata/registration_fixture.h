// The registration table as the window builds it: dxMemData1 with its six persistent
// string fields, all owned by one component.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "memdata/dxmdaset.h"
#include "tests/memdata/probe.h"

using Probe = TdxMemDataProbe;

class RegistrationTable : public ::testing::Test {
protected:
    RegistrationTable() {
        table = new TdxMemData(&owner);
        table->SetName("dxMemData1");
        ProductID = AddString("ProductID", 15);
        ProductName = AddString("ProductName", 25);
        FirstName = AddString("FirstName", 25);
        Surname = AddString("Surname", 25);
        EmailAddress = AddString("EmailAddress", 255);
        RegKey = AddString("RegKey", 20);
    }

    TStringField* AddString(const std::string& name, int size) {
        auto* field = new TStringField(&owner);
        field->SetName("dxMemData1" + name);
        field->SetFieldName(name);
        field->SetSize(size);
        field->SetDataSet(table);
        return field;
    }

    // Appends and posts one record per product identifier.
    void AppendProducts(std::initializer_list<const char*> ids) {
        for (const char* id : ids) {
            table->Append();
            ProductID->SetAsString(id);
            table->Post();
        }
    }

    // The text of `field` in every stored record, in physical order, read from the cells.
    std::vector<std::string> StoredValues(const TStringField* field) {
        std::vector<std::string> out;
        TdxMemField* column = Probe::MemFields(*table).FindColumn(field);
        for (int i = 0; i < Probe::StoredRecordCount(*table); ++i)
            out.emplace_back(reinterpret_cast<const char*>(column->StoredData(i)));
        return out;
    }
    std::vector<std::string> StoredProducts() { return StoredValues(ProductID); }

    // Moves the framework to the record whose ProductID is `id`.
    void GoTo(const std::string& id) {
        for (table->First(); !table->Eof(); table->Next())
            if (ProductID->AsString() == id) return;
        FAIL() << "no record " << id;
    }

    TComponent owner{nullptr};
    TdxMemData* table = nullptr;
    TStringField *ProductID, *ProductName, *FirstName, *Surname, *EmailAddress, *RegKey;
};

// The message of the EDatabaseError that `body` raises; empty when it raises none.
template <typename Body>
std::string DatabaseErrorOf(Body&& body) {
    try {
        body();
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
    return {};
}
