// The nesting pre-scan against the parser it guards: its depth is never less
// than that of the tree the parser builds on tags repeated, alone and in
// pairs, that the parser closes, ignores, or opens again in its own ways, and
// never less than half of it on any mix of them.
#include "spreadsheet/formats/text/html_nesting.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using tessaro::sheet::formats::html::nestingDepth;

int treeDepth(const GumboNode* node) {
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE &&
        node->type != GUMBO_NODE_DOCUMENT)
        return 0;
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    int deepest = 0;
    for (unsigned i = 0; i < children.length; ++i)
        deepest = std::max(deepest, treeDepth(static_cast<const GumboNode*>(children.data[i])));
    return deepest + (node->type == GUMBO_NODE_DOCUMENT ? 0 : 1);
}

int parsedDepth(const std::string& text) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&options, text.data(), text.size());
    const int depth = treeDepth(out->document);
    gumbo_destroy_output(&options, out);
    return depth;
}

const std::vector<std::string> kPieces = {
    "<div></span>",
    "<div/>",
    "<span><div></span>",
    "<b><div></b>x",
    "<p><b>",
    "<li><span>",
    "<dd><dt><i>",
    "<font><div></font>x",
    "<a href=1><p>",
    "<h1><h2>",
    "<select><option><option>",
    "<b x=1><i y=2></p>x",
    "<svg><g/>",
    "<em><div><span></em>x",
    "<p></div>",
    "</p>",
    "<button><p>",
    "<ul><li><div><li>",
    "<table><tr><td><font>",
    "</td></tr><tr><td><b>",
    "<td><u>",
    "</table>",
    "<s><s><s><s>",
    "</s></div>x",
    "<nobr>x<nobr>",
    "<caption><i>",
    "<textarea><div></textarea>",
    "<!-- <div> -->",
    "<object><b>",
    "</object>x",
    "<center><big>",
    "</big></center>x",
};

TEST(HtmlNesting, NeverLessThanTheTreeTheParserBuilds) {
    for (const std::string& piece : kPieces) {
        std::string text;
        for (int i = 0; i < 300; ++i)
            text += piece;
        for (const std::string& doc : {text, "<table><tr><td>" + text}) {
            SCOPED_TRACE(doc.substr(0, 60));
            EXPECT_GE(nestingDepth(doc), parsedDepth(doc));
        }
    }
    for (const std::string& a : kPieces)
        for (const std::string& b : kPieces) {
            std::string text;
            for (int i = 0; i < 30; ++i)
                text += a + b;
            SCOPED_TRACE(a + b);
            EXPECT_GE(nestingDepth(text), parsedDepth(text));
        }
    std::mt19937 random(19);
    for (int doc = 0; doc < 300; ++doc) {
        std::string text;
        for (int i = 0; i < 200; ++i)
            text += kPieces[random() % kPieces.size()];
        SCOPED_TRACE(text);
        // Selects inside tables are reparsed in ways not followed here.
        EXPECT_GE(2 * nestingDepth(text), parsedDepth(text));
    }
}

// Far from refusing ordinary pages: what closes or is closed stays shallow.
TEST(HtmlNesting, OrdinaryExportsStayShallow) {
    std::string rows;
    for (int r = 0; r < 5000; ++r)
        rows += "<tr><td><font face=x><b>" + std::to_string(r) + "</td><td><p>a<p>b<br></tr>";
    EXPECT_LT(nestingDepth("<html><body><table>" + rows + "</table>"), 20);
    std::string paragraphs;
    for (int p = 0; p < 5000; ++p)
        paragraphs += "<div><font color=red>x</div><p>text<li>item";
    EXPECT_LT(nestingDepth(paragraphs), 20);
}

}  // namespace
