// The library exports exactly its documented interface: every dynamic
// symbol of libquarvel.so must be declared in a public header.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "quarvel.h"

namespace {

std::string sourceDir()
{
    const char* d = getenv("QUARVEL_SOURCE_DIR");
    // Run by hand outside ctest: the tree this source lives in.
    return d ? d : std::filesystem::path(__FILE__).parent_path().parent_path().string();
}

std::string withoutComments(const std::string& s)
{
    static const std::regex block(R"(/\*[\s\S]*?\*/)"), line(R"(//[^\n]*)");
    return std::regex_replace(std::regex_replace(s, block, " "), line, " ");
}

// Functions (any identifier followed by an opening parenthesis) and extern
// data declared by the public headers.
std::set<std::string> declaredNames()
{
    std::set<std::string> names;
    static const std::regex call(R"(\b([A-Za-z_]\w*)\s*\()");
    static const std::regex data(R"(\bextern\b[^;(]*?\b([A-Za-z_]\w*)\s*(\[[^\]]*\])?\s*;)");
    for (const auto& entry : std::filesystem::directory_iterator(sourceDir() + "/include")) {
        std::string file = entry.path().filename().string();
        if (entry.path().extension() != ".h" || file.find("_private") != std::string::npos)
            continue;
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = withoutComments(ss.str());
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
            names.insert((*it)[1]);
        for (std::sregex_iterator it(text.begin(), text.end(), data), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    return names;
}

std::string libraryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&TIFFGetVersion), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

TEST(Symbols, EveryExportIsDeclaredInThePublicHeader)
{
    std::string lib = libraryPath();
    ASSERT_FALSE(lib.empty());
    ASSERT_NE(lib.find("libquarvel"), std::string::npos) << lib;

    std::set<std::string> allowed = declaredNames();
    ASSERT_TRUE(allowed.count("TIFFOpen")) << "the header parse found nothing";
    ASSERT_TRUE(allowed.count("_TIFFerrorHandler"));

    std::string cmd = "nm -D --defined-only '" + lib + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> unexpected;
    int exported = 0;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::istringstream fields(line);
        std::string addr, kind, name;
        if (!(fields >> addr >> kind >> name))
            continue;
        name = name.substr(0, name.find('@'));
        ++exported;
        if (!allowed.count(name))
            unexpected.push_back(name + " (" + kind + ")");
    }
    ASSERT_EQ(pclose(p), 0) << cmd;
    EXPECT_GT(exported, 100) << "nm listed too little to be the whole library";
    EXPECT_EQ(unexpected, std::vector<std::string>{});
}

} // namespace
