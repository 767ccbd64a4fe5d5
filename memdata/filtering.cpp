// Filtering by the OnFilterRecord handler. Not built yet: every record is visible.
#include "memdata/dxmdaset.h"

void TdxMemData::SetFilterHandler(TFilterRecordEvent handler) { TDataSet::SetFilterHandler(std::move(handler)); }
void TdxMemData::RebuildFilterList() {
    FFilterList.clear();
    FFilterActive = false;
}
void TdxMemData::FilterCurrentRecord() {}
void TdxMemData::AddToFilterList() {}
void TdxMemData::RemoveFromFilterList(int /*c*/) {}
