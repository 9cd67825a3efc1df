// libFuzzer target: reads, prints and decodes every directory of the input
// and writes the first ones back through the writer (walk.h).  The input's
// last byte picks the options, so one corpus drives every path.
#include "walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* devnull = [] {
        qvwalk::silenceHandlers();
        return fopen("/dev/null", "w");
    }();
    if (!devnull || size == 0)
        return 0;
    qvwalk::walk(data, size - 1, data[size - 1], devnull);
    return 0;
}
