// The built module's dynamic symbol table holds exactly the names of the export list: the
// 68 Play_ functions, each a function, and nothing else of its own.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "child_process.h"
#include "harness.h"

namespace {

struct Symbols {
    std::set<std::string> names;
    std::set<std::string> not_functions;  // defined, but of a type other than T
    int status = -1;
};

// The defined dynamic symbols as nm reports them; a version suffix (name@@V) is cut off.
Symbols defined_dynamic_symbols(const std::string& module) {
    Symbols out;
    const engine_test::CommandResult nm = engine_test::run_command("nm -D --defined-only '" + module + "' 2>&1");
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        name = name.substr(0, name.find('@'));
        out.names.insert(name);
        if (type != "T") out.not_functions.insert(name + " (" + type + ")");
    }
    out.status = nm.status;
    return out;
}

std::set<std::string> export_list(const std::string& path) {
    std::set<std::string> names;
    std::ifstream in(path);
    std::string name;
    while (in >> name) names.insert(name);
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += " " + n;
    return text;
}

TEST(Exports, TheModuleExportsExactlyTheListedNames) {
    const std::set<std::string> listed = export_list(PLAYPLUGIN_EXPORT_LIST);
    ASSERT_EQ(listed.size(), 68u) << PLAYPLUGIN_EXPORT_LIST;
    for (const std::string& name : listed) EXPECT_EQ(name.rfind("Play_", 0), 0u) << name;

    const Symbols symbols = defined_dynamic_symbols(PLAYPLUGIN_MODULE);
    ASSERT_EQ(symbols.status, 0) << "nm failed on " << PLAYPLUGIN_MODULE;
    std::set<std::string> extra, missing;
    for (const std::string& n : symbols.names)
        if (!listed.count(n)) extra.insert(n);
    for (const std::string& n : listed)
        if (!symbols.names.count(n)) missing.insert(n);
    EXPECT_TRUE(extra.empty()) << "exported but not listed:" << joined(extra);
    EXPECT_TRUE(missing.empty()) << "listed but not exported:" << joined(missing);
    EXPECT_TRUE(symbols.not_functions.empty()) << "not functions:" << joined(symbols.not_functions);
}

// The host header declares exactly the listed names, so a host built against it finds each.
TEST(Exports, TheHostHeaderDeclaresTheSameNames) {
    std::ifstream in(PLAYPLUGIN_HEADER);
    ASSERT_TRUE(in) << PLAYPLUGIN_HEADER;
    std::set<std::string> declared;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PLAY_API ", 0) != 0) continue;
        const size_t name = line.find("Play_");
        const size_t paren = line.find('(', name);
        if (name == std::string::npos || paren == std::string::npos) continue;
        declared.insert(line.substr(name, paren - name));
    }
    EXPECT_EQ(joined(declared), joined(export_list(PLAYPLUGIN_EXPORT_LIST)));
}

}  // namespace

HARNESS_MAIN(120)
