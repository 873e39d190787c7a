#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "spreadsheet/strings.h"

namespace tessaro::sheet {
namespace {

// Texts of every length up to 40 that differ from one another in one byte,
// at every position, among thousands more, so that the table grows several
// times: each text keeps its own id, and interning it again finds that id.
TEST(StringPool, TextsDifferingInOneByteKeepTheirOwnIds) {
    std::vector<std::string> texts;
    for (size_t len = 1; len <= 40; ++len) {
        const std::string base(len, 'a');
        texts.push_back(base);
        for (size_t at = 0; at < len; ++at) {
            std::string t = base;
            t[at] = 'b';
            texts.push_back(t);
        }
    }
    for (int i = 0; i < 5000; ++i)
        texts.push_back("광주 지점 " + std::to_string(i));

    StringPool pool;
    std::vector<uint32_t> ids;
    for (const std::string& t : texts)
        ids.push_back(pool.intern(t));
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(pool.get(ids[i]), texts[i]);
        ASSERT_EQ(pool.intern(texts[i]), ids[i]) << texts[i];
    }
}

}  // namespace
}  // namespace tessaro::sheet
