// The response reader on any bytes: a result, or one of the failures a response may cause.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "TriggerRegistry.h"
#include "service/IWebSrviTrg1.h"
#include "service/SoapResponse.h"

namespace {

// XML carries no U+0000 and no lone surrogate, so the text read out of it holds none either.
void CheckWellFormedText(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        FUZZ_CHECK(unit != u'\0', "U+0000 in the error text");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            FUZZ_CHECK(i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF,
                       "lone high surrogate in the error text");
            ++i;
        } else {
            FUZZ_CHECK(unit < 0xDC00 || unit > 0xDFFF, "lone low surrogate in the error text");
        }
    }
}

// A fault without a faultstring is raised with an empty message; every other failure has one.
bool IsFault(const std::exception& e) {
    return typeid(e) == typeid(ERemotableException);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view response(reinterpret_cast<const char*>(data), size);
    const TIntfMetaData& intf = IWebSrviTrgInfo();
    std::u16string errorText;
    TInvContext context;
    context.InValues = {u"input", {}};
    context.OutTargets = {nullptr, &errorText};
    ExpectOnly<EDOMParseError, ESOAPDomConvertError, ERemotableException, EXMLDocError,
               EConvertError>(
        [&] {
            ReadSoapResponse(response, TriggerRegistry(), intf, intf.Methods.at(0), context);
            // Markup in the error text comes back serialised, where escaping can make one character
            // six ("&quot;"), but never more: the text cannot outgrow the response beyond that.
            FUZZ_CHECK(errorText.size() <= 6 * size,
                       "error text out of proportion to the response");
            CheckWellFormedText(errorText);
        },
        IsFault);
    return 0;
}
