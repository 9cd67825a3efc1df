// An in-memory file for tests: a growable byte buffer behind the library's
// seven client procedures, so tests build and inspect files without disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarvel.h"

struct MemFile {
    std::vector<uint8_t> bytes;
    uint32_t pos = 0;
    bool allowMap = true; // when false the map procedure refuses
    int mapCalls = 0;
    int closeCalls = 0;

    MemFile() = default;
    explicit MemFile(std::vector<uint8_t> b) : bytes(std::move(b)) {}

    // Opens this buffer through TIFFClientOpen with the given mode; the
    // MemFile must outlive the handle.
    TIFF* open(const char* mode, const char* name = "mem.tif");
    // The same without the map and unmap procedures (NULL is passed).
    TIFF* openUnmapped(const char* mode, const char* name = "mem.tif");
};

// The seven procedures, exposed for tests that pass them individually.
int32 memRead(thandle_t h, void* buf, int32 size);
int32 memWrite(thandle_t h, void* buf, int32 size);
uint32 memSeek(thandle_t h, uint32 off, int whence);
int memClose(thandle_t h);
uint32 memSize(thandle_t h);
int memMap(thandle_t h, void** base, uint32* size);
void memUnmap(thandle_t h, void* base, uint32 size);

// Reads a whole file from disk, and writes one.
std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
