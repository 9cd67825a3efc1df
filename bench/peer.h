// Running the JDK interop peer (tests/interop/TiffPeer.java) from a
// benchmark: finding its jar and reading the rate its timing modes print.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace benchpeer {

// The jar named by QUARVEL_TIFFPEER_CLASSPATH, else the one built next to
// the benchmarks, or "" when there is none or QUARVEL_BENCH_NO_PEER is set.
inline std::string peerJar()
{
    if (getenv("QUARVEL_BENCH_NO_PEER"))
        return {};
    if (const char* cp = getenv("QUARVEL_TIFFPEER_CLASSPATH"))
        return cp;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    std::string jar = dir + "/../tests/interop/tiffpeer.jar";
    return access(jar.c_str(), R_OK) == 0 ? jar : std::string();
}

// Runs the peer with args and returns the "MBps" figure it prints, or -1.
inline double peerRate(const std::string& jar, const std::string& args)
{
    std::string cmd = "java -cp '" + jar + "' TiffPeer " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    double rate = -1;
    char line[256];
    while (fgets(line, sizeof line, p))
        sscanf(line, "MBps %lf", &rate);
    pclose(p);
    return rate;
}

// A console reporter that also keeps each benchmark's median rate in MB/s
// (10^6 bytes), keyed "function/label", to print beside the peer's median.
// bytesOf(label) gives the bytes one iteration handles, 0 for a label it does
// not know.
template <class BytesOf>
class MedianRecorder : public benchmark::ConsoleReporter {
public:
    MedianRecorder(std::map<std::string, double>& rates, BytesOf bytesOf)
        : rates_(rates), bytesOf_(bytesOf)
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Aggregate || r.aggregate_name != "median")
                continue;
            if (const double bytes = double(bytesOf_(r.report_label)); bytes > 0)
                rates_[r.run_name.function_name + "/" + r.report_label] =
                    bytes / (r.GetAdjustedRealTime() * 1e-3) / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::map<std::string, double>& rates_;
    BytesOf bytesOf_;
};

} // namespace benchpeer
