#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "common/Exceptions.h"

#include "service/IWebSrviTrg1.h"
#include "service/InvokeRegistry.h"

namespace {

const TIntfMetaData& OtherInfo() {
    static const TIntfMetaData info{"IOther", "Other1", "{00000000-0000-0000-0000-000000000001}",
                                    {TIntfMethEntry{"DoIt", 0, {}, "Integer"}}};
    return info;
}

class InvokeRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterIWebSrviTrg(registry); }
    TInvokableClassRegistry registry;
    const TIntfMetaData& trg = IWebSrviTrgInfo();
};

TEST_F(InvokeRegistryTest, HoldsTheTriggerRegistration) {
    EXPECT_EQ(registry.GetNamespaceByGUID(trg.IID), u"WEBSRVISERTRG");
    EXPECT_EQ(registry.GetActionURIOfInfo(trg, "", 0), "WEBSRVISERTRG#ExecuteTrigger");
    EXPECT_EQ(registry.GetActionURIOfInfo(trg, "ExecuteTrigger", 0),
              "WEBSRVISERTRG#ExecuteTrigger");
    EXPECT_EQ(registry.GetReturnParamNames(trg), "return");
    EXPECT_EQ(registry.GetIntfInvokeOptions(trg.IID),
              ioHasNamespace | ioHasDefaultSOAPAction | ioHasReturnParamNames);
    EXPECT_EQ(registry.GetMethExternalName(trg, "ExecuteTrigger"), "ExecuteTrigger");
    EXPECT_EQ(registry.GetParamExternalName(trg, "ExecuteTrigger", "AErrorText"), "AErrorText");
}

TEST_F(InvokeRegistryTest, UnregisteredInterfaceGetsTheDefaults) {
    const TIntfMetaData& other = OtherInfo();
    EXPECT_FALSE(registry.IsRegistered(other.IID));
    EXPECT_EQ(registry.GetNamespaceByGUID(other.IID), u"");
    EXPECT_EQ(registry.GetMethExternalName(other, "DoIt"), "DoIt");
    EXPECT_EQ(registry.GetParamExternalName(other, "DoIt", "P"), "P");
    EXPECT_EQ(registry.GetActionURIOfInfo(other, "DoIt", 0), "");
    EXPECT_EQ(registry.GetReturnParamNames(other), "Result;Return");
    EXPECT_EQ(registry.GetIntfInvokeOptions(other.IID), 0u);
}

TEST_F(InvokeRegistryTest, WithoutDefaultActionTheActionIsNamespaceHashOperation) {
    const TIntfMetaData& other = OtherInfo();
    registry.RegisterInterface(other, u"urn:other", u"utf-8");
    EXPECT_EQ(registry.GetActionURIOfInfo(other, "DoIt", 0), "urn:other#DoIt");
    EXPECT_EQ(registry.GetActionURIOfInfo(other, "", 0), "urn:other#");
    EXPECT_EQ(registry.GetReturnParamNames(other), "Result;Return");
}

TEST_F(InvokeRegistryTest, OnlyTheFirstOperationNamePlaceholderIsReplaced) {
    const TIntfMetaData& other = OtherInfo();
    registry.RegisterInterface(other, u"urn:other", u"utf-8");
    registry.RegisterDefaultSOAPAction(other, u"urn:%operationName%/%operationName%");
    EXPECT_EQ(registry.GetActionURIOfInfo(other, "DoIt", 3), "urn:DoIt/%operationName%");
    EXPECT_EQ(registry.GetActionURIOfInfo(other, "", 0), "urn:%operationName%/%operationName%");
}

TEST_F(InvokeRegistryTest, ASecondRegistrationChangesNothing) {
    registry.RegisterInterface(trg, u"urn:changed", u"utf-16");
    EXPECT_EQ(registry.GetNamespaceByGUID(trg.IID), u"WEBSRVISERTRG");
    EXPECT_EQ(registry.GetActionURIOfInfo(trg, "", 0), "WEBSRVISERTRG#ExecuteTrigger");
}

TEST_F(InvokeRegistryTest, RegistrationsOfAnUnknownInterfaceAreIgnored) {
    const TIntfMetaData& other = OtherInfo();
    registry.RegisterDefaultSOAPAction(other, u"urn:x");
    registry.RegisterReturnParamNames(other, "out");
    EXPECT_FALSE(registry.IsRegistered(other.IID));
    EXPECT_EQ(registry.GetActionURIOfInfo(other, "DoIt", 0), "");
}

TEST_F(InvokeRegistryTest, NameMapsMatchWithoutRegardToLetterCase) {
    registry.RegisterExternalMethName(trg, "executetrigger", "Fire");
    registry.RegisterExternalParamName(trg, "EXECUTETRIGGER", "ainputtext", "Input");
    EXPECT_EQ(registry.GetMethExternalName(trg, "ExecuteTrigger"), "Fire");
    EXPECT_EQ(registry.GetParamExternalName(trg, "ExecuteTrigger", "AInputText"), "Input");
    EXPECT_EQ(registry.GetParamExternalName(trg, "ExecuteTrigger", "AErrorText"), "AErrorText");
    EXPECT_EQ(registry.GetParamExternalName(trg, "Other", "AInputText"), "AInputText");
}

const TIntfMetaData& ThreeParamInfo() {
    static const TIntfMetaData info{
        "IThree", "Three1", "{00000000-0000-0000-0000-000000000003}",
        {TIntfMethEntry{"Call",
                        0,
                        {{"First", TParamFlag::In, "WideString"},
                         {"Second", TParamFlag::In, "WideString"},
                         {"Answer", TParamFlag::Out, "WideString"}},
                        "Integer"}}};
    return info;
}

// The one lookup a request is written from gives what the single lookups give.
TEST_F(InvokeRegistryTest, OperationNamesAgreeWithTheSingleLookups) {
    const TIntfMetaData& three = ThreeParamInfo();
    const TIntfMethEntry& call = three.Methods.at(0);
    struct Case {
        const char* name;
        bool registerInterface;
        bool registerNames;
    };
    for (const Case& c : {Case{"unregistered interface", false, false},
                          Case{"no external names", true, false},
                          Case{"external names in another letter case", true, true}}) {
        SCOPED_TRACE(c.name);
        TInvokableClassRegistry own;
        if (c.registerInterface) own.RegisterInterface(three, u"urn:Stra\u00DFe-\u65E5", u"utf-8");
        if (c.registerNames) {
            own.RegisterExternalMethName(three, "CALL", "Invoke");
            own.RegisterExternalParamName(three, "call", "SECOND", "Zweite");
            own.RegisterExternalParamName(three, "Call", "answer", "Reply");
        }
        std::array<std::string_view, 3> params;
        const TOperationNames names = own.GetOperationNames(three, call, params);
        EXPECT_EQ(names.Name, own.GetMethExternalName(three, call.Name));
        EXPECT_EQ(names.Namespace, c.registerInterface ? "urn:Stra\xC3\x9F" "e-\xE6\x97\xA5" : "");
        for (size_t i = 0; i < params.size(); ++i) {
            EXPECT_EQ(params[i], own.GetParamExternalName(three, call.Name, call.Params[i].Name));
        }
        if (c.registerNames) {
            EXPECT_EQ(names.Name, "Invoke");
            EXPECT_EQ(params[0], "First");
            EXPECT_EQ(params[1], "Zweite");
            EXPECT_EQ(params[2], "Reply");
        }
    }
}

// A call reads the names after the lock is released, so what it was given must survive any
// registration made meanwhile.
TEST_F(InvokeRegistryTest, OperationNamesSurviveLaterRegistrations) {
    const TIntfMetaData& three = ThreeParamInfo();
    const TIntfMethEntry& call = three.Methods.at(0);
    registry.RegisterInterface(three, u"urn:three", u"utf-8");
    registry.RegisterExternalMethName(three, "Call", "Invoke");
    registry.RegisterExternalParamName(three, "Call", "First", "Erste");
    std::array<std::string_view, 3> params;
    const TOperationNames names = registry.GetOperationNames(three, call, params);
    for (int i = 0; i < 200; ++i) {
        const std::string n = "Method" + std::to_string(i) + std::string(40, 'x');
        registry.RegisterExternalMethName(three, n, n);
        registry.RegisterExternalParamName(three, n, "P", n);
        registry.RegisterExternalParamName(three, "Call", n, n);
    }
    registry.RegisterInterface(three, u"urn:changed", u"utf-8");
    EXPECT_EQ(names.Name, "Invoke");
    EXPECT_EQ(names.Namespace, "urn:three");
    EXPECT_EQ(params[0], "Erste");
    EXPECT_EQ(params[1], "Second");
}

TEST_F(InvokeRegistryTest, OperationNamesNeedOneSlotAParameter) {
    const TIntfMetaData& three = ThreeParamInfo();
    std::array<std::string_view, 2> tooFew;
    EXPECT_THROW(registry.GetOperationNames(three, three.Methods.at(0), tooFew), Exception);
}

TEST(InvRegistry, TheProcessRegistryIsFilledBeforeMain) {
    EXPECT_TRUE(InvRegistry().IsRegistered(IWebSrviTrgInfo().IID));
    EXPECT_EQ(InvRegistry().GetActionURIOfInfo(IWebSrviTrgInfo(), "ExecuteTrigger", 0),
              "WEBSRVISERTRG#ExecuteTrigger");
}

}  // namespace
