#include "bench/engine_table.h"

namespace bench {

std::unique_ptr<EngineTable> MakeEngineTable(bool withCustomerNo, bool withLicence, TCodePage codePage) {
    auto t = std::make_unique<EngineTable>();
    t->Owner = std::make_unique<TComponent>(nullptr);
    t->Table = new TdxMemData(t->Owner.get());
    t->Table->SetName("dxMemData1");
    // The generated registrations are Windows-1252 text, as the engine's figures have always
    // been taken on; the code-page figures also load them into a UTF-8 table.
    t->Fields = AddRegistrationFields(*t->Table, t->Owner.get(), codePage);
    if (withCustomerNo) {
        t->CustomerNo = new TIntegerField(t->Owner.get());
        t->CustomerNo->SetFieldName("CustomerNo");
        t->CustomerNo->SetDataSet(t->Table);
    }
    if (withLicence) {
        t->Licence = new TBlobField(t->Owner.get());
        t->Licence->SetFieldName("Licence");
        t->Licence->SetDataSet(t->Table);
    }
    t->Table->Open();
    return t;
}

}  // namespace bench
