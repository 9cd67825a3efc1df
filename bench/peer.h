// Running the JDK interop peer (tests/interop/TiffPeer.java) from a
// benchmark: finding its jar and reading the rate its timing modes print.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

} // namespace benchpeer
