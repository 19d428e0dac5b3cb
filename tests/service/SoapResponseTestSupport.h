// Shared by the response reader's tests: envelopes to read, a call context to read them into,
// and the capture of the exact exception a reading raises.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

#include "common/Exceptions.h"
#include "service/IWebSrviTrg1.h"
#include "service/SoapResponse.h"

inline const std::string kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";

// An envelope as a service writes it; `head` goes before the Body, `tail` after it.
inline std::string Envelope(std::string_view body, std::string_view head = "",
                            std::string_view tail = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" +
           kSoap11 + "\" xmlns:NS1=\"urn:WEBSRVISERTRG\">" + std::string(head) + "<SOAP-ENV:Body>" +
           std::string(body) + "</SOAP-ENV:Body>" + std::string(tail) + "</SOAP-ENV:Envelope>";
}

// A Body holding one operation element with `children`.
inline std::string Response(std::string_view children) {
    return Envelope("<NS1:ExecuteTriggerResponse>" + std::string(children) +
                    "</NS1:ExecuteTriggerResponse>");
}

// One reading into a fresh call context shaped as the proxy fills it.
class TResponseCall {
  public:
    explicit TResponseCall(const TIntfMetaData& intf = IWebSrviTrgInfo()) : intf_(intf) {
        RegisterIWebSrviTrg(registry_);
        context_.InValues = {u"input", {}};
        context_.OutTargets = {nullptr, &errorText_};
    }
    void Read(std::string_view response) {
        ReadSoapResponse(response, registry_, intf_, intf_.Methods.at(0), context_);
    }
    int32_t Result() const { return context_.Result; }
    const std::u16string& ErrorText() const { return errorText_; }

  private:
    TInvokableClassRegistry registry_;
    const TIntfMetaData& intf_;
    std::u16string errorText_;
    TInvContext context_;
};

// Runs `action` and returns the exception it raised, which must be of class E exactly.
template <class E, class F>
E CaptureException(F&& action) {
    try {
        action();
    } catch (const E& e) {
        EXPECT_EQ(typeid(e), typeid(E)) << "raised " << typeid(e).name() << ": " << e.what();
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "raised " << typeid(e).name() << ": " << e.what();
        throw;
    }
    ADD_FAILURE() << "nothing raised";
    throw std::logic_error("nothing raised");
}
