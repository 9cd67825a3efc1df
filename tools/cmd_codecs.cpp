// quarvel codecs: every compression scheme the library knows, whether this
// build reads and writes it, and the quarvel copy -c names that write it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tool.h"

int cmdCodecs(int argc, char** argv)
{
    if (argc > 1)
        return usageError("codecs", argv[1][0] == '-' ? "unknown option %s" : "unexpected %s",
                          argv[1]);
    // The library's table lists every scheme it knows by name, configured
    // or not; codecs registered at run time come first in a lookup.
    std::vector<uint16> schemes;
    for (const TIFFCodec* c = _TIFFBuiltinCODECS; c->name != nullptr; ++c)
        schemes.push_back(c->scheme);
    std::sort(schemes.begin(), schemes.end());
    printf("scheme  name             read  write  copy -c\n");
    for (uint16 s : schemes) {
        std::string names;
        for (const CompressionOption& o : compressionOptions())
            if (o.scheme == s)
                names += (names.empty() ? "" : ", ") + std::string(o.name);
        const bool read = TIFFIsCODECConfigured(s) != 0;
        std::string line(200, '\0');
        line.resize(size_t(snprintf(line.data(), line.size(), "%-7u %-16s %-5s %-6s %s",
                                    unsigned(s), schemeName(s).c_str(), read ? "yes" : "no",
                                    canEncode(s) ? "yes" : "no", names.c_str())));
        line.erase(line.find_last_not_of(' ') + 1);
        printf("%s\n", line.c_str());
    }
    return 0;
}
