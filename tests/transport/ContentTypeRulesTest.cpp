#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TurkishLocale.h"
#include "transport/ContentTypeRules.h"

namespace {

struct TBoundaryCase {
    std::string contentType;
    std::string boundary;
};

void ExpectBoundaries() {
    const std::vector<TBoundaryCase> cases = {
        {"multipart/related; boundary=MIMEBoundary", "MIMEBoundary"},
        {"Multipart/Related; BOUNDARY=CaseKept", "CaseKept"},
        {"MULTIPART/RELATED; BOUNDARY=INK", "INK"},
        {"multipart/related; boundary=\"quoted=value\"", "quoted=value"},
        {"multipart/related; boundary=abc; type=\"text/xml\"; start=\"<x>\"", "abc"},
        {"multipart/related; boundary=\"abc\"; type=text/xml", "abc"},
        {"multipart/related; type=text/xml; boundary=last", "last"},
        {"multipart/related;boundary=tight", "tight"},
        {"multipart/related; boundary=\"a\"\"b\"", "a\"b"},
        {"multipart/related; boundary=\"ab\"cd", "ab"},
        {"multipart/related; boundary=\"unclosed", "\"unclosed"},
        {"multipart/related; boundary=\"\"", ""},
        {"multipart/related; boundary=;rest", ";rest"},
        {"multipart/related; boundary=x;", "x"},
        {"multipart/related; boundary=", ""},
        {"multipart/related; start=\"<a>\"", ""},
        {"multipart/related; xboundary=first; boundary=second", "first"},
        {"multipart/relatedness; boundary=loose", "loose"},
        {"multipart/mixed; boundary=other", ""},
        {"text/xml; boundary=abc", ""},
        {" multipart/related; boundary=abc", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        EXPECT_EQ(MimeBoundaryOf(c.contentType), c.boundary);
    }
}

TEST(MimeBoundaryOf, DerivesTheBoundaryOfMultipartRelated) {
    ExpectBoundaries();
}

void ExpectRefusals() {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"text/plain", true},
        {"TEXT/PLAIN", true},
        {"text/html", true},
        {"Text/Html", true},
        {"text/html; charset=utf-8", false},
        {"text/plain;charset=us-ascii", false},
        {"text/xml", false},
        {"text/htm", false},
        {"text/htmlx", false},
        {"application/soap+xml", false},
        {"", false},
    };
    for (const auto& [contentType, refused] : cases) {
        SCOPED_TRACE(contentType);
        EXPECT_EQ(IsRefusedContentType(contentType), refused);
    }
}

TEST(IsRefusedContentType, RefusesPlainAndHtmlWrittenAlone) {
    ExpectRefusals();
}

// The names are matched in ASCII's letter case whatever the locale.
TEST(ContentTypeRules, TheSameUnderTurkishCharacterClasses) {
    const TTurkishCharacters turkish;
    if (!turkish.Active()) GTEST_SKIP() << "no Turkish locale, and localedef cannot make one";
    ExpectBoundaries();
    ExpectRefusals();
}

}  // namespace
