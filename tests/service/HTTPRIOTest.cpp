// The steps of a call, in their order, with the clean-up on every way out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "service/HTTPRIO.h"
#include "service/IWebSrviTrg1.h"

namespace {

using Steps = std::vector<std::string>;

// Where a fake should fail, if anywhere.
struct FailAt {
    // Compared as a prefix of the recorded step; empty means that nothing fails. The fakes keep a
    // reference to this object, so a test can choose the step after the proxy is made.
    std::string step;
};

// The transport without a network. It writes to the same list as the converter fake, which is what
// makes the order between the two visible.
class RecordingWebNode : public IWebNode {
  public:
    RecordingWebNode(Steps& steps, const FailAt& fail, std::string boundary, std::string response)
        : steps_(steps),
          fail_(fail),
          boundary_(std::move(boundary)),
          response_(std::move(response)) {}
    void SetURL(const std::string& address) override {
        Record("SetURL " + address);
        // Thrown after the step is recorded, so a refused address still appears in the list.
        if (address.starts_with("ftp:")) throw ESOAPHTTPException("bad address");
    }
    void SetSOAPAction(const std::string& action) override { Record("SetSOAPAction " + action); }
    void Execute(std::string_view request, std::string& response) override {
        Record("Execute " + std::string(request));
        // Appended, as the caller owns the string and may pass one that already holds something.
        response += response_;
    }
    std::string MimeBoundary() const override {
        // The interface makes this method const while Record is not; the fakes are created as
        // non-const objects, so the cast is defined.
        const_cast<RecordingWebNode*>(this)->Record("MimeBoundary");
        return boundary_;
    }

  private:
    void Record(const std::string& step) {
        steps_.push_back(step);
        // Every string starts with the empty string, so without the second condition the default
        // FailAt would fail at the first step. The step is pushed before the throw and is
        // therefore in the list when it fails.
        if (step.starts_with(fail_.step) && !fail_.step.empty()) {
            throw ESOAPHTTPException("failed at " + fail_.step, 404);
        }
    }
    Steps& steps_;
    const FailAt& fail_;
    std::string boundary_;
    std::string response_;
};

class RecordingConverter : public ISoapConverter {
  public:
    RecordingConverter(Steps& steps, const FailAt& fail) : steps_(steps), fail_(fail) {}
    std::string MakeRequest(const TIntfMetaData& intf, const TIntfMethEntry& method,
                            const TInvContext& context, const TSOAPHeaderList&) override {
        Record("MakeRequest " + intf.Name + "." + method.Name);
        seenInput = std::u16string(context.InValues.at(0));
        // Targets are indexed by parameter position: 0 is the input text, 1 the error text. The
        // pointer is kept to compare addresses later.
        seenOutTarget = context.OutTargets.at(1);
        return "<request/>";
    }
    void SplitMultipartResponse(std::string_view response, std::string_view boundary,
                                std::string& envelope) override {
        Record("Split " + std::string(boundary) + " " + std::string(response));
        // Differs from any response the tests supply, so ProcessResponse shows whether it was
        // given the envelope or the raw response.
        envelope = "<envelope/>";
    }
    void ProcessResponse(std::string_view response, const TIntfMetaData&, const TIntfMethEntry&,
                         TInvContext& context) override {
        Record("ProcessResponse " + std::string(response));
        // Stands for what a reader would find: the result goes into the context, the error text
        // straight through the caller's pointer.
        context.Result = 42;
        *context.OutTargets.at(1) = u"written by the reader";
    }
    // Bypasses Record, so the clean-up is listed but can never be the step that fails.
    void ClearAttachments() override { steps_.push_back("ClearAttachments"); }

    std::u16string seenInput;
    const std::u16string* seenOutTarget = nullptr;

  private:
    void Record(const std::string& step) {
        steps_.push_back(step);
        if (!fail_.step.empty() && step.starts_with(fail_.step)) {
            // Another exception type than the web node throws; the failure test catches both
            // through their base, Exception.
            throw EConvertError("failed at " + fail_.step);
        }
    }
    Steps& steps_;
    const FailAt& fail_;
};

class HTTPRIOTest : public ::testing::Test {
  protected:
    // An empty boundary means a response that is not multipart. The fakes refer to `steps` and
    // `fail`, so the proxy must not outlive the fixture; converterView owns nothing and is valid
    // only while the proxy lives.
    std::shared_ptr<THTTPRIO> MakeProxy(std::string boundary = "",
                                        std::string response = "<response/>") {
        auto converter = std::make_unique<RecordingConverter>(steps, fail);
        converterView = converter.get();
        return std::make_shared<THTTPRIO>(
            std::move(converter),
            std::make_unique<RecordingWebNode>(steps, fail, std::move(boundary),
                                               std::move(response)),
            InvRegistry());
    }
    Steps steps;
    FailAt fail;
    RecordingConverter* converterView = nullptr;
};

TEST_F(HTTPRIOTest, ACallRunsItsStepsInOrder) {
    // SetURL is recorded here, by the factory; the other six steps come from the call.
    auto service = GetTriggerService(false, "http://host:1/x", MakeProxy());
    std::u16string errorText;
    EXPECT_EQ(service->ExecuteTrigger(u"hello", errorText), 42);
    EXPECT_EQ(errorText, u"written by the reader");
    EXPECT_EQ(converterView->seenInput, u"hello");
    // The same address, not just the same text: the caller's own string reaches the converter
    // without a copy in between.
    EXPECT_EQ(converterView->seenOutTarget, &errorText);
    EXPECT_EQ(steps, (Steps{"SetURL http://host:1/x", "MakeRequest IWebSrviTrg.ExecuteTrigger",
                            "SetSOAPAction WEBSRVISERTRG#ExecuteTrigger", "Execute <request/>",
                            "MimeBoundary", "ProcessResponse <response/>", "ClearAttachments"}));
}

TEST_F(HTTPRIOTest, AMultipartResponseIsSplitAndItsEnvelopeRead) {
    auto service = GetTriggerService(false, "http://host/", MakeProxy("b1", "--b1 parts"));
    std::u16string errorText;
    service->ExecuteTrigger(u"", errorText);
    // The first four of the eight steps are SetURL, MakeRequest, SetSOAPAction and Execute, as in
    // a plain call.
    const Steps tail(steps.end() - 4, steps.end());
    EXPECT_EQ(tail, (Steps{"MimeBoundary", "Split b1 --b1 parts", "ProcessResponse <envelope/>",
                           "ClearAttachments"}));
}

class HTTPRIOFailureTest : public HTTPRIOTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HTTPRIOFailureTest, AFailingStepPassesUnchangedAndTheCleanUpStillRuns) {
    // The boundary is needed for the "Split" case: without one that step would not run and nothing
    // would throw.
    auto service = GetTriggerService(false, "http://host/", MakeProxy("b"));
    // Set only after the factory has returned, so the failure falls within the call.
    fail.step = GetParam();
    std::u16string errorText;
    try {
        service->ExecuteTrigger(u"x", errorText);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), std::string("failed at ") + GetParam());
    }
    // SetURL, the failing step and the clean-up make at least three entries, which the index
    // size() - 2 relies on. For "MakeRequest" it is entry 1 of 3.
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), "ClearAttachments");
    // Nothing after the failing step ran but the clean-up.
    EXPECT_TRUE(steps[steps.size() - 2].starts_with(GetParam())) << steps[steps.size() - 2];
}

// Each value is the beginning of a recorded step. SetURL is not among them, as it runs in the
// factory and not in the call.
INSTANTIATE_TEST_SUITE_P(EveryStep, HTTPRIOFailureTest,
                         ::testing::Values("MakeRequest", "SetSOAPAction", "Execute",
                                           "MimeBoundary", "Split", "ProcessResponse"));

TEST_F(HTTPRIOTest, AnEmptyAddressSelectsTheBuiltInEndpoint) {
    GetTriggerService(false, "", MakeProxy());
    EXPECT_EQ(steps.at(0), "SetURL http://localhost:56422/soap/IWebSrviTrg");
}

TEST_F(HTTPRIOTest, AnAddressOfBlanksIsNotEmpty) {
    GetTriggerService(false, "  ", MakeProxy());
    // One blank from the record's own prefix and two from the address: it is passed on untrimmed.
    EXPECT_EQ(steps.at(0), "SetURL   ");
}

TEST_F(HTTPRIOTest, AnInvalidAddressFailsInTheFactoryAndNoProxySurvives) {
    std::weak_ptr<THTTPRIO> proxy;
    {
        auto rio = MakeProxy();
        proxy = rio;
        // The move gives up the test's own reference, so if the weak pointer is still alive after
        // the block, something else has kept the proxy.
        EXPECT_THROW(GetTriggerService(false, "ftp://host/", std::move(rio)), ESOAPHTTPException);
    }
    EXPECT_TRUE(proxy.expired());
    // The refused address is the last step: no call began, so there is no clean-up either.
    EXPECT_EQ(steps.back(), "SetURL ftp://host/");
}

TEST_F(HTTPRIOTest, TheProxyLivesAsLongAsItsReference) {
    std::weak_ptr<THTTPRIO> proxy;
    {
        auto rio = MakeProxy();
        proxy = rio;
        // After the move the returned service is what keeps the proxy alive, and the proxy ends
        // with it at the close of the block.
        auto service = GetTriggerService(false, "http://host/", std::move(rio));
        EXPECT_FALSE(proxy.expired());
    }
    EXPECT_TRUE(proxy.expired());
}

TEST_F(HTTPRIOTest, AnUnregisteredInterfaceIsNotSupported) {
    // Declared before the proxy that is built on it, so that it is destroyed after it.
    TInvokableClassRegistry empty;
    auto rio =
        std::make_shared<THTTPRIO>(std::make_unique<RecordingConverter>(steps, fail),
                                   std::make_unique<RecordingWebNode>(steps, fail, "", ""), empty);
    try {
        GetTriggerService(false, "http://host/", rio);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Interface not supported");
    }
    // The interface is looked up before the address is set, so neither fake was touched.
    EXPECT_TRUE(steps.empty());
}

TEST_F(HTTPRIOTest, ABoundProxyRefusesAnotherInterface) {
    auto rio = MakeProxy();
    // The first query binds the proxy to this interface. Asking again gives the same pointer,
    // while another IID gets null and no exception.
    auto first = rio->QueryInterface(IWebSrviTrgInfo().IID);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(rio->QueryInterface(IWebSrviTrgInfo().IID), first);
    EXPECT_EQ(rio->QueryInterface("{00000000-0000-0000-0000-000000000001}"), nullptr);
}

// The first argument alone decides: it is true here, and the call throws although no proxy was
// passed.
TEST(GetTriggerService, TheDescriptionRouteIsNotBuilt) {
    EXPECT_THROW(GetTriggerService(true, "http://host/wsdl"), Exception);
}

}  // namespace
