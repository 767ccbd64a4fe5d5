// Blob values and blob streams. Not built yet: blob fields hold no values.
#include "memdata/dxmdaset.h"

void TdxMemData::CloseBlobValue(TField*) {}
std::unique_ptr<TStream> TdxMemData::OpenBlobStream(TField*, TBlobStreamMode) { return nullptr; }
void TdxMemData::LoadBlobSlots(TRecordBuffer) {}
void TdxMemData::StoreBlobSlots(TRecordBuffer) {}
void TdxMemData::ClearBlobRecords() { FBlobRecords.clear(); }
