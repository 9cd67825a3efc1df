// docs/tags.md against the library: every tag it lists with a single value
// is set with the type the list names and got back through a pointer of
// the type it names, and exactly that many bytes arrive.  (Whether the list
// matches the registry at all is the test docs_tags.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "scratch.h"

namespace {

struct Row {
    uint32 tag;
    std::string name, set, get;
    std::string codec; // for a codec's tag, the first codec that registers it
};

std::vector<std::string> cells(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream s(line);
    for (std::string c; std::getline(s, c, '|');) {
        size_t a = c.find_first_not_of(" `"), b = c.find_last_not_of(" `");
        out.push_back(a == std::string::npos ? "" : c.substr(a, b - a + 1));
    }
    return out; // out[0] is the empty text before the first bar
}

std::vector<Row> listed()
{
    const char* src = std::getenv("QUARVEL_SOURCE_DIR");
    std::ifstream f(std::string(src ? src : ".") + "/docs/tags.md");
    std::vector<Row> rows;
    std::string section;
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("## ", 0) == 0)
            section = line.substr(3);
        if (line.rfind("| ", 0) != 0 || line[2] < '0' || line[2] > '9' || section == "EXIF tags")
            continue;
        std::vector<std::string> c = cells(line);
        const bool codec = section == "Codec tags";
        rows.push_back({uint32(std::stoul(c[1])), c[2], c[codec ? 5 : 4], c[codec ? 6 : 5],
                        codec ? c[3].substr(0, c[3].find(',')) : ""});
    }
    return rows;
}

class DocumentedTypes : public ScratchHandle {};

TEST_F(DocumentedTypes, SingleValuesArriveInTheNamedWidth)
{
    const std::vector<Row> rows = listed();
    ASSERT_GT(rows.size(), 100u) << "docs/tags.md was not found or not read";
    int checked = 0;
    for (const Row& r : rows) {
        const size_t width = r.get == "uint8*" || r.get == "int8*"                          ? 1
                             : r.get == "uint16*" || r.get == "int16*"                      ? 2
                             : r.get == "uint32*" || r.get == "int32*" || r.get == "float*" ? 4
                             : r.get == "double*"                                           ? 8
                                                                                            : 0;
        if (width == 0)
            continue; // arrays, pairs and strings
        SCOPED_TRACE(r.name);
        if (!r.codec.empty()) {
            const TIFFCodec* c = _TIFFBuiltinCODECS;
            while (c->name && r.codec != c->name)
                c++;
            ASSERT_NE(c->name, nullptr) << r.codec;
            ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_COMPRESSION, c->scheme));
        }
        // A value most tags accept; 2 is a valid choice of every enumeration.
        Capture quiet;
        int ok = 0;
        if (r.set == "int") // 2, or the first value the tag takes
            for (int v : {2, 1, 0})
                ok = ok || TIFFSetField(tif, r.tag, v);
        else if (r.set == "uint32" || r.set == "int32")
            ok = TIFFSetField(tif, r.tag, uint32(16));
        else if (r.set == "double")
            ok = TIFFSetField(tif, r.tag, 2.0);
        else
            ADD_FAILURE() << "a single value passed as " << r.set;
        ASSERT_TRUE(ok) << r.set;
        unsigned char got[16];
        memset(got, 0xab, sizeof got);
        ASSERT_TRUE(TIFFGetField(tif, r.tag, got));
        // The values set have no byte 0xab in any width: every byte of the
        // named width arrives, and none beyond it.
        for (size_t i = 0; i < sizeof got; i++)
            EXPECT_EQ(got[i] != 0xab, i < width) << "byte " << i << " for a " << r.get;
        checked++;
    }
    EXPECT_GT(checked, 30);
}

} // namespace
