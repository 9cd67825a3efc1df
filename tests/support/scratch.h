// A fixture for tests of the tag model: a handle open for writing on an
// in-memory file, on which tags are set and inspected without any image
// being written.  Closing it writes nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "memio.h"
#include "quarvel_private.h"

class ScratchHandle : public ::testing::Test {
protected:
    MemFile file;
    TIFF* tif = nullptr;

    void SetUp() override
    {
        tif = file.open("w");
        ASSERT_NE(tif, nullptr);
    }
    void TearDown() override
    {
        if (tif) {
            // A read-only handle is closed without a flush.
            TIFFSetMode(tif, O_RDONLY);
            TIFFClose(tif);
        }
    }
};

// Everything print(FILE*) writes to a stream, as a string.
template <typename F> std::string printedBy(F print)
{
    std::FILE* fd = std::tmpfile();
    if (fd == nullptr)
        return "(no temporary file)";
    print(fd);
    std::string out;
    std::rewind(fd);
    for (int c; (c = std::fgetc(fd)) != EOF;)
        out.push_back(char(c));
    std::fclose(fd);
    return out;
}
