// One table of the play library's operations (platform/playsdk.h) is the source of truth for
// their symbols and ordinals; the Windows import library, the double's export table and the
// PE check each keep a copy. A swapped pair of ordinals in a copy would link and load and
// call the wrong operation, so every copy must agree with the table exactly.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "harness.h"
#include "platform/playsdk.h"

namespace {

std::map<std::string, int> table() {
    std::map<std::string, int> ordinals;
#define PLAYSDK_ORDINAL(ret, member, symbol, ordinal, params) ordinals[#symbol] = ordinal;
    PLAYSDK_OPERATIONS(PLAYSDK_ORDINAL)
#undef PLAYSDK_ORDINAL
    return ordinals;
}

std::string read(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "    symbol @N [NONAME]" lines of a module-definition file; dbl_ names carry no ordinal.
std::map<std::string, int> def_ordinals(const std::string& path) {
    std::map<std::string, int> ordinals;
    std::istringstream lines(read(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string symbol, ordinal;
        if (line.empty() || (line[0] != ' ' && line[0] != '\t')) continue;  // LIBRARY, EXPORTS
        if (words >> symbol >> ordinal && ordinal.size() > 1 && ordinal[0] == '@')
            ordinals[symbol] = std::stoi(ordinal.substr(1));
    }
    return ordinals;
}

TEST(Ordinals, TheTableHasTheFiftyOneOperations) {
    const auto ordinals = table();
    EXPECT_EQ(ordinals.size(), 51u);
    std::set<int> distinct;
    for (const auto& entry : ordinals) distinct.insert(entry.second);
    EXPECT_EQ(distinct.size(), 51u) << "an ordinal stands twice";
}

TEST(Ordinals, ImportLibraryAndDoubleExportsAgreeWithTheTable) {
    const auto expected = table();
    for (const char* path : {PLAYSDK_IMPORT_DEF, PLAYSDK_DOUBLE_DEF}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(def_ordinals(path), expected);
    }
}

TEST(Ordinals, PeCheckKnowsTheSameOrdinals) {
    const std::string text = read(PE_TABLES_SCRIPT);
    const size_t begin = text.find("set(library_ordinals");
    ASSERT_NE(begin, std::string::npos);
    const size_t open = begin + std::string("set(library_ordinals").size();
    const size_t close = text.find(')', open);
    ASSERT_NE(close, std::string::npos);
    std::set<int> listed;
    std::istringstream numbers(text.substr(open, close - open));
    for (int n; numbers >> n;) listed.insert(n);
    std::set<int> expected;
    for (const auto& entry : table()) expected.insert(entry.second);
    EXPECT_EQ(listed, expected);
}

}  // namespace

HARNESS_MAIN(60)
