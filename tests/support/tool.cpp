#include "tool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "memio.h"

std::string tempPath(const std::string& name)
{
    std::string dir = testing::TempDir();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "quarvel_" + std::to_string(getpid()) + "_" + name;
}

// Test executables sit in tests/ of the build tree, the program in tools/.
std::string quarvelToolPath()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string exe(self, size_t(n));
    std::string path = exe.substr(0, exe.rfind('/')) + "/../tools/quarvel";
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

ToolRun runQuarvel(const std::string& args)
{
    const std::string out = tempPath("tool_out"), err = tempPath("tool_err");
    const std::string cmd =
        "'" + quarvelToolPath() + "' " + args + " >'" + out + "' 2>'" + err + "'";
    ToolRun r;
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::vector<uint8_t> o = readFileBytes(out), e = readFileBytes(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}
