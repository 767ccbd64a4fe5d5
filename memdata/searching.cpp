// Locate and lookup. Not built yet.
#include "memdata/dxmdaset.h"

bool TdxMemData::LocateRecord(const std::string&, const Variant&, TLocateOptions) { return false; }
Variant TdxMemData::LookupValue(const std::string&, const Variant&, const std::string&) { return Null(); }
int32_t TdxMemData::PositionOfValue(const std::string&, const Variant&) { return -1; }
