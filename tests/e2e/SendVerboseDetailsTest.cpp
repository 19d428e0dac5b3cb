// quorvane-send --verbose after a send that failed: the same details as the window's error box,
// on standard error, and never a secret among them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "SendFailureCases.h"
#include "TriggerCaseSupport.h"

namespace {

using testsupport::SendFailureCases;
using testsupport::TSendFailureCase;
using testsupport::TSendFailureScene;

// The lines that --verbose adds ("* ", "> ", "< "), without the error message, which names the
// address exactly as it was given.
std::string TraceLines(const std::string& stderrText) {
    std::istringstream lines(stderrText);
    std::string trace;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("* ", 0) == 0 || line.rfind("> ", 0) == 0 || line.rfind("< ", 0) == 0) {
            trace += line + "\n";
        }
    }
    return trace;
}

TEST(SendVerboseDetails, EveryFailureExplainsItselfAndKeepsSecrets) {
    for (const TSendFailureCase& c : SendFailureCases()) {
        SCOPED_TRACE(c.Name);
        const TSendFailureScene scene = c.Start();
        const ProcessResult sent =
            RunProgram(BuiltProgram("quorvane-send"),
                       {"--verbose", "--address", scene.Address, "--text", "text"});
        EXPECT_EQ(sent.ExitCode, 2);
        EXPECT_EQ(sent.Stdout, "");
        const std::string trace = TraceLines(sent.Stderr);
        EXPECT_NE(trace.find("* Elapsed "), std::string::npos) << sent.Stderr;
        for (const std::string& secret : c.NeverShown) {
            EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in:\n" << sent.Stderr;
        }
        // Without a prompt a demand for credentials ends the send: what the service answers after
        // the sign-in never comes.
        if (c.Credentials) continue;
        for (const std::string& shown : c.Shown) {
            EXPECT_NE(trace.find(shown), std::string::npos) << shown << " in:\n" << sent.Stderr;
        }
    }
}

}  // namespace
