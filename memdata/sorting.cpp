// Value comparison and sorting: the records stand in the order of SortedField.
// Not built yet: the table keeps its physical order.
#include "memdata/dxmdaset.h"

void TdxMemData::SetSortOptions(TdxSortOptions options) { FSortFlags = options; }
void TdxMemData::SetSortedField(const std::string& fieldName) { FSortedField = fieldName; }
void TdxMemData::Resort() {}
void TdxMemData::RepositionCurrentRecord() {}
