/*
 * Checks the registry that turns an interface's metadata into the names used in a SOAP call:
 * namespace, action, operation, parameter and return names. Each fixture test fills a registry of
 * its own with the trigger interface, then adds registrations and reads the names back. A second
 * interface, known to no registry at first, shows the defaults and the order needed: the interface
 * itself first, its action and names after it. The last test looks at the registry shared by the
 * whole process.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "service/IWebSrviTrg1.h"
#include "service/InvokeRegistry.h"

namespace {

// A function-local static, so the reference stays valid for as long as a registry may use it.
const TIntfMetaData& OtherInfo() {
    static const TIntfMetaData info{
        "IOther", "{00000000-0000-0000-0000-000000000001}", {TIntfMethEntry{"DoIt", {}}}};
    return info;
}

class InvokeRegistryTest : public ::testing::Test {
  protected:
    // A fresh registry per test: what one test registers reaches neither the next nor
    // InvRegistry().
    void SetUp() override { RegisterIWebSrviTrg(registry); }
    TInvokableClassRegistry registry;
    const TIntfMetaData& trg = IWebSrviTrgInfo();
};

TEST_F(InvokeRegistryTest, HoldsTheTriggerRegistration) {
    EXPECT_EQ(registry.GetNamespaceByGUID(trg.IID), u"WEBSRVISERTRG");
    // An empty method name still gives the full action, so it comes from a registered default; one
    // built from the namespace would end at the '#'.
    EXPECT_EQ(registry.GetActionURIOfInfo(trg, ""), "WEBSRVISERTRG#ExecuteTrigger");
    EXPECT_EQ(registry.GetActionURIOfInfo(trg, "ExecuteTrigger"), "WEBSRVISERTRG#ExecuteTrigger");
    EXPECT_EQ(registry.GetReturnParamNames(trg), "return");
    EXPECT_EQ(registry.GetMethExternalName(trg, "ExecuteTrigger"), "ExecuteTrigger");
    EXPECT_EQ(registry.GetParamExternalName(trg, "ExecuteTrigger", "AErrorText"), "AErrorText");
}

TEST_F(InvokeRegistryTest, UnregisteredInterfaceGetsTheDefaults) {
    const TIntfMetaData& other = OtherInfo();
    EXPECT_FALSE(registry.IsRegistered(other.IID));
    EXPECT_EQ(registry.GetNamespaceByGUID(other.IID), u"");
    EXPECT_EQ(registry.GetMethExternalName(other, "DoIt"), "DoIt");
    // "P" is not a parameter of DoIt: an unknown name comes back as it was given.
    EXPECT_EQ(registry.GetParamExternalName(other, "DoIt", "P"), "P");
    EXPECT_EQ(registry.GetActionURIOfInfo(other, "DoIt"), "");
    EXPECT_EQ(registry.GetReturnParamNames(other), "Result;Return");
}

TEST_F(InvokeRegistryTest, WithoutDefaultActionTheActionIsNamespaceHashOperation) {
    const TIntfMetaData& other = OtherInfo();
    registry.RegisterInterface(other, u"urn:\u00F6ther");
    // The namespace is UTF-16 and the action UTF-8, so the one unit 00F6 becomes the two bytes C3
    // B6.
    EXPECT_EQ(registry.GetActionURIOfInfo(other, "DoIt"), "urn:\xC3\xB6ther#DoIt");
    EXPECT_EQ(registry.GetActionURIOfInfo(other, ""), "urn:\xC3\xB6ther#");
    EXPECT_EQ(registry.GetReturnParamNames(other), "Result;Return");
}

TEST_F(InvokeRegistryTest, AnEmptyDefaultActionIsStillTheAction) {
    const TIntfMetaData& other = OtherInfo();
    registry.RegisterInterface(other, u"urn:other");
    // Registered as empty is not the same as not registered: without this line the action would be
    // "urn:other#DoIt".
    registry.RegisterDefaultSOAPAction(other, u"");
    EXPECT_EQ(registry.GetActionURIOfInfo(other, "DoIt"), "");
}

TEST_F(InvokeRegistryTest, OnlyTheFirstOperationNamePlaceholderIsReplaced) {
    const TIntfMetaData& other = OtherInfo();
    registry.RegisterInterface(other, u"urn:other");
    registry.RegisterDefaultSOAPAction(other, u"urn:%operationName%/%operationName%");
    EXPECT_EQ(registry.GetActionURIOfInfo(other, "DoIt"), "urn:DoIt/%operationName%");
    // With no method name nothing is replaced, not even the first placeholder.
    EXPECT_EQ(registry.GetActionURIOfInfo(other, ""), "urn:%operationName%/%operationName%");
}

TEST_F(InvokeRegistryTest, ASecondRegistrationChangesNothing) {
    // The IID is already known, so the first namespace and its action both stay.
    registry.RegisterInterface(trg, u"urn:changed");
    EXPECT_EQ(registry.GetNamespaceByGUID(trg.IID), u"WEBSRVISERTRG");
    EXPECT_EQ(registry.GetActionURIOfInfo(trg, ""), "WEBSRVISERTRG#ExecuteTrigger");
}

TEST_F(InvokeRegistryTest, RegistrationsOfAnUnknownInterfaceAreIgnored) {
    const TIntfMetaData& other = OtherInfo();
    // Neither call creates an entry; RegisterInterface has to come first.
    registry.RegisterDefaultSOAPAction(other, u"urn:x");
    registry.RegisterReturnParamNames(other, "out");
    EXPECT_FALSE(registry.IsRegistered(other.IID));
    EXPECT_EQ(registry.GetActionURIOfInfo(other, "DoIt"), "");
}

TEST_F(InvokeRegistryTest, NameMapsMatchWithoutRegardToLetterCase) {
    registry.RegisterExternalMethName(trg, "executetrigger", "Fire");
    registry.RegisterExternalParamName(trg, "EXECUTETRIGGER", "ainputtext", "Input");
    // The same parameter as in the line before once letter case is ignored, so the first name,
    // "Input", stays.
    registry.RegisterExternalParamName(trg, "ExecuteTrigger", "AInputText", "Ignored");
    registry.RegisterExternalParamName(trg, "executeTrigger", "aerrortext", "Error");
    EXPECT_EQ(registry.GetMethExternalName(trg, "ExecuteTrigger"), "Fire");
    EXPECT_EQ(registry.GetParamExternalName(trg, "ExecuteTrigger", "AInputText"), "Input");
    // Parameters are still looked up by the method's internal name, although its external name is
    // now "Fire".
    EXPECT_EQ(registry.GetParamExternalName(trg, "ExecuteTrigger", "AErrorText"), "Error");
    EXPECT_EQ(registry.GetParamExternalName(trg, "ExecuteTrigger", "Other"), "Other");
    // A mapping belongs to one method: under "Other" the parameter keeps its own name.
    EXPECT_EQ(registry.GetParamExternalName(trg, "Other", "AInputText"), "AInputText");
}

TEST(InvRegistry, TheProcessRegistryIsFilledBeforeMain) {
    // The test registers nothing itself, so the entry must come from the initialisation of
    // globals.
    EXPECT_TRUE(InvRegistry().IsRegistered(IWebSrviTrgInfo().IID));
    EXPECT_EQ(InvRegistry().GetActionURIOfInfo(IWebSrviTrgInfo(), "ExecuteTrigger"),
              "WEBSRVISERTRG#ExecuteTrigger");
}

}  // namespace
