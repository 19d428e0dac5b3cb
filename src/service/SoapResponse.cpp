// Not built yet: fails clearly instead of pretending to work.
#include "service/SoapResponse.h"
#include "common/Exceptions.h"
void ReadSoapResponse(std::string_view, const TInvokableClassRegistry&, const TIntfMetaData&,
                      const TIntfMethEntry&, TInvContext&, TSOAPHeaderList&) {
    throw Exception("The SOAP response reader is not built yet");
}
