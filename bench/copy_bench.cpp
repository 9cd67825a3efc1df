// 'quarvel copy' run as a program: the time per page of files of 1,000 to
// 60,000 small pages (it must not grow with the number of pages), and the
// peak memory of the copy of files whose headers claim far more data than
// they hold (it must stay near the program's own size).
//
//   copy_bench [benchmark flags]   the program is found in ../tools/quarvel
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder.h"
#include "memio.h"
#include "quarvel.h"

namespace {

std::string benchPath(const std::string& what)
{
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/quarvel_copy_bench_" + what + "_" +
           std::to_string(getpid()) + ".tif";
}

std::string toolPath()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe(self, size_t(n > 0 ? n : 0));
    return exe.substr(0, exe.rfind('/')) + "/../tools/quarvel";
}

// Runs quarvel copy IN OUT quietly; returns the child's peak resident set
// in KiB, or -1 when it did not run.
long copy(const std::string& in, const std::string& out)
{
    const std::string tool = toolPath();
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stderr);
        execl(tool.c_str(), tool.c_str(), "copy", "-q", in.c_str(), out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage use {};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 127)
        return -1;
    return use.ru_maxrss;
}

// A file of n pages of 16 x 16 8-bit grey, written by the library.
std::string pages(int n)
{
    std::string path = benchPath("pages" + std::to_string(n));
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    std::vector<uint8_t> data(256, 7);
    for (int p = 0; p < n; p++) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRICINTERPRETATION, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        TIFFWriteEncodedStrip(tif, 0, data.data(), int32(data.size()));
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return path;
}

void BM_CopyPages(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string in = pages(n), out = benchPath("out");
    for (auto _ : state)
        if (copy(in, out) < 0)
            state.SkipWithError("the quarvel program did not run");
    // Seconds per page, printed with an SI prefix (16u: 16 microseconds).
    state.counters["s_per_page"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    unlink(in.c_str());
    unlink(out.c_str());
}
BENCHMARK(BM_CopyPages)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Peak memory of the copy next to that of a small valid file.
void BM_CopyClaimedSizes(benchmark::State& state)
{
    TiffBuilder small, wide, lzw;
    small.simpleImage(4, 4, 8, 1, std::vector<uint8_t>(16, 1));
    // A few bytes of pixels claiming 40000 x 40000 of them.
    wide.simpleImage(40000, 40000, 8, 1, std::vector<uint8_t>(100, 7));
    // Junk LZW claiming a 65536 x 65536 bilevel plane (512 MiB).
    lzw.simpleImage(65536, 65536, 1, 1, std::vector<uint8_t>(250, 0x80), 0,
                    {lzw.shortEntry(259, {COMPRESSION_LZW})});
    const std::string out = benchPath("out");
    const std::pair<const char*, TiffBuilder*> files[] = {{"small_file_KiB", &small},
                                                          {"claims_40000x40000_KiB", &wide},
                                                          {"claims_512MiB_lzw_KiB", &lzw}};
    std::vector<long> peak(3, 0);
    for (auto _ : state)
        for (int i = 0; i < 3; i++) {
            std::string in = benchPath(files[i].first);
            writeFileBytes(in, files[i].second->bytes());
            peak[size_t(i)] = std::max(peak[size_t(i)], copy(in, out));
            unlink(in.c_str());
        }
    for (int i = 0; i < 3; i++)
        state.counters[files[i].first] = double(peak[size_t(i)]);
    unlink(out.c_str());
}
BENCHMARK(BM_CopyClaimedSizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
