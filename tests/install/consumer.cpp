// A program of another project that keeps records in the engine: a table sorted by name,
// saved to a data file, loaded back into a second table and searched.
#include <cstdio>
#include <string>

#include "memdata/dxmdaset.h"

namespace {

// A table of the string fields Name and City, owning its fields.
void AddFields(TdxMemData& table) {
    for (const char* fieldName : {"Name", "City"}) {
        auto field = new TStringField(&table);
        field->SetFieldName(fieldName);
        field->SetSize(20);
        field->SetDataSet(&table);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string file = argc > 1 ? argv[1] : "consumer.dat";
    TdxMemData table(nullptr);
    AddFields(table);
    table.SetSortedField("Name");
    table.SetActive(true);
    for (const char* name : {"Zoe", "Ann", "Mia"}) {
        table.Append();
        table.FieldByName("Name")->SetAsString(name);
        table.FieldByName("City")->SetAsString(std::string(name) + "ville");
        table.Post();
    }
    table.SaveToDelimitedFile(file);

    TdxMemData loaded(nullptr);
    AddFields(loaded);
    loaded.SetActive(true);
    loaded.LoadFromDelimitedFile(file);
    const std::string first = loaded.FieldByName("Name")->AsString();
    const bool found = loaded.Locate("Name", Variant("Mia"), {});
    const std::string city = loaded.FieldByName("City")->AsString();
    std::printf("%d records, first %s, Mia lives in %s\n", loaded.RecordCount(), first.c_str(), city.c_str());
    return loaded.RecordCount() == 3 && first == "Ann" && found && city == "Miaville" ? 0 : 1;
}
