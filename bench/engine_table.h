// The registration table of the benchmarks: a TdxMemData named dxMemData1 with the six
// string fields, optionally an integer CustomerNo and a Licence blob field.
#pragma once

#include <array>
#include <memory>

#include "bench/registrations.h"
#include "memdata/dxmdaset.h"

namespace bench {

struct EngineTable {
    std::unique_ptr<TComponent> Owner;
    TdxMemData* Table = nullptr;
    std::array<TStringField*, kRegFieldCount> Fields{};
    TIntegerField* CustomerNo = nullptr;
    TBlobField* Licence = nullptr;
};

// Made and opened, empty; a Windows-1252 table unless another code page is asked for.
std::unique_ptr<EngineTable> MakeEngineTable(bool withCustomerNo = false, bool withLicence = false,
                                             TCodePage codePage = cpWindows1252);

}  // namespace bench
