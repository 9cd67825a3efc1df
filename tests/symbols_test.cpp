// The library exports exactly its documented interface: every dynamic
// symbol of libquarvel.so must be declared in a public header.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <vector>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "quarvel.h"

namespace {

// Every defined dynamic symbol of the loaded library is looked up in a set of names scraped from
// the public headers, and those not found are reported. declaredNames builds the set: it reads the
// files publicHeaders lists, strips them with withoutComments and scans the tokens for
// declarations. libraryPath supplies the other side, the file the running test has loaded, which
// nm then lists. The comparison runs one way, so a declared name that the library does not export
// passes unnoticed.
std::string sourceDir()
{
    const char* d = getenv("QUARVEL_SOURCE_DIR");
    // Run by hand outside ctest: the tree this source lives in.
    return d ? d : std::filesystem::path(__FILE__).parent_path().parent_path().string();
}

// A block comment turns into one space so the words around it do not join; a line comment goes but
// its newline stays.
std::string withoutComments(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "/*") == 0) {
            size_t e = s.find("*/", i + 2);
            // An unterminated comment swallows the rest. Otherwise i rests on the closing slash
            // and the loop's ++i steps past it.
            i = e == std::string::npos ? s.size() : e + 1;
            out += ' ';
        } else if (s.compare(i, 2, "//") == 0) {
            // Stops one short so that ++i lands on the newline, which the next pass copies. With
            // no newline left, the loop ends.
            i = std::min(s.find('\n', i), s.size()) - 1;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The cast matters because isalnum is undefined for negative char values.
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The public headers: those of the source tree and the one the build
// generates for the Tcl package.
std::vector<std::filesystem::path> publicHeaders()
{
    std::vector<std::filesystem::path> headers;
    const std::string dirs[] = {sourceDir() + "/include", QUARVEL_GENERATED_INCLUDE};
    for (const std::string& dir : dirs) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::string file = entry.path().filename().string();
            // Names declared in a _private header do not count as public, so exporting one fails
            // the test.
            if (entry.path().extension() == ".h" && file.find("_private") == std::string::npos)
                headers.push_back(entry.path());
        }
    }
    return headers;
}

// Functions (any identifier followed by an opening parenthesis) and extern
// data (the last identifier of an extern declaration without parentheses)
// declared by the public headers.
std::set<std::string> declaredNames()
{
    std::set<std::string> names;
    for (const std::filesystem::path& header : publicHeaders()) {
        std::ifstream in(header);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = withoutComments(ss.str());

        // Tokens: identifiers and single punctuation characters.
        std::vector<std::string> tokens;
        for (size_t i = 0; i < text.size();) {
            if (std::isspace(static_cast<unsigned char>(text[i]))) {
                ++i;
            } else if (identChar(text[i])) {
                size_t j = i;
                while (j < text.size() && identChar(text[j]))
                    ++j;
                tokens.push_back(text.substr(i, j - i));
                i = j;
            } else {
                tokens.push_back(std::string(1, text[i++]));
            }
        }
        auto isIdent = [](const std::string& t) {
            return !t.empty() && !std::isdigit(static_cast<unsigned char>(t[0])) && identChar(t[0]);
        };
        for (size_t i = 0; i + 1 < tokens.size(); ++i) {
            if (isIdent(tokens[i]) && tokens[i + 1] == "(")
                names.insert(tokens[i]);
            if (tokens[i] != "extern")
                continue;
            // The last identifier before ; or [ is the variable: "extern const int t[4];" gives t.
            // Stopping at ( leaves functions to the rule above, and stopping at { passes over
            // extern "C" blocks.
            std::string last;
            size_t j = i + 1;
            for (; j < tokens.size() && tokens[j] != ";" && tokens[j] != "(" && tokens[j] != "{";
                 ++j) {
                if (tokens[j] == "[")
                    break;
                if (isIdent(tokens[j]))
                    last = tokens[j];
            }
            if (j < tokens.size() && tokens[j] != "(" && tokens[j] != "{" && !last.empty())
                names.insert(last);
        }
    }
    return names;
}

std::string libraryPath()
{
    // Asking for the address of a library function finds the copy this process runs, wherever the
    // loader took it from.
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
    // One probe each for a function, extern data and the generated header, so a broken parse is
    // not mistaken for undeclared exports.
    ASSERT_TRUE(allowed.count("TIFFOpen")) << "the header parse found nothing";
    ASSERT_TRUE(allowed.count("_TIFFerrorHandler"));
    ASSERT_TRUE(allowed.count("quarvelStubs")) << "the generated Tcl header was not read";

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
        // Drops a symbol version, so name@@VER becomes name; without an @ the whole name stays.
        name = name.substr(0, name.find('@'));
        ++exported;
        // AddressSanitizer adds an ODR indicator beside each exported
        // variable; it is allowed exactly when the variable is.
        static const std::string kOdr = "__odr_asan.";
        std::string base =
            name.compare(0, kOdr.size(), kOdr) == 0 ? name.substr(kOdr.size()) : name;
        if (!allowed.count(base))
            unexpected.push_back(name + " (" + kind + ")");
    }
    // A missing or failing nm shows up here as a nonzero status.
    ASSERT_EQ(pclose(p), 0) << cmd;
    EXPECT_GT(exported, 100) << "nm listed too little to be the whole library";
    EXPECT_EQ(unexpected, std::vector<std::string>{});
}

} // namespace
