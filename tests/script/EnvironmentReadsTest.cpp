#include "script/EnvironmentReads.h"

#include <gtest/gtest.h>

namespace {

TEST(EnvironmentReadsTest, OnlyTheCodesOwnReadsNameAVariable) {
    const struct {
        const char* code;
        const char* names; // joined with ","
    } cases[] = {
        {"type(__GV['env:PW'], __GV[\"env:USER\"], __GV[`env:HOST`])", "PW,USER,HOST"},
        {"x = __GV [ 'env:A' ] + __GV['env:A']", "A"},
        // What a page gave, written as a string the code passes on, names nothing.
        {"await tessaro.click('[data-testid=\"env:SECRET_CI_TOKEN\"]')", ""},
        {"await tessaro.type('#q', '__GV[\"env:TYPED\"]')", ""},
        {"await tessaro.type('#q', \"__GV['env:TYPED']\")", ""},
        {"await tessaro.select('#s', `__GV['env:OPTION']`)", ""},
        {"f('it\\'s __GV[\"env:ESCAPED\"]')", ""},
        // Comments are no reads either.
        {"// __GV['env:LINE']\ngo()", ""},
        {"/* __GV['env:BLOCK'] */ go()", ""},
        // Code inside a template's ${…} is code, also with braces of its own.
        {"x = `a ${__GV['env:INSIDE']} b`", "INSIDE"},
        {"x = `${ {a: __GV['env:OBJ']}.a } ${'__GV[\"env:NOT\"]'}`", "OBJ"},
        {"x = `${`${__GV['env:NESTED']}`}`; y = __GV['env:AFTER']", "NESTED,AFTER"},
        // Another name than __GV, a name that only ends in it, a broken one, another key.
        {"my__GV['env:X']; GV['env:Y']; __GV['env:1Z']; __GV['tok_a']; __GV.env", ""},
        {"__GV['env:A\"]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(environmentReadsIn(QString::fromUtf8(c.code)).join(u',').toStdString(), c.names);
    }
}

} // namespace
