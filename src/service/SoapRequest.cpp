// Not built yet: fails clearly instead of pretending to work.
#include "service/SoapRequest.h"
#include "common/Exceptions.h"
std::string BuildSoapRequest(const TInvokableClassRegistry&, const TIntfMetaData&, const TIntfMethEntry&,
                             const TInvContext&, const TSOAPHeaderList&) {
    throw Exception("The SOAP request writer is not built yet");
}
