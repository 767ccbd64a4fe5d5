// The delimited text data file. Not built yet.
#include "memdata/dxmdaset.h"

void TdxMemData::SaveToDelimitedFile(const std::string&) {}
void TdxMemData::LoadFromDelimitedFile(const std::string&) {}
