/*
 * Runs the command-line program as a child process and reports its exit status or signal together
 * with what it printed. One runner passes a command string through the shell; the other forks and
 * executes with an argument vector, an optional memory limit and a chosen standard input. Both
 * send output to temporary files that collect() reads and removes. The file names are the same for
 * every run in a process, so runs there must not overlap.
 */
#include "tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "memio.h"

std::string tempPath(const std::string& name)
{
    std::string dir = testing::TempDir();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    // The process id keeps test programs running in parallel from sharing files.
    return dir + "quarvel_" + std::to_string(getpid()) + "_" + name;
}

// Test executables sit in tests/ of the build tree, the program in tools/.
std::string quarvelToolPath()
{
    char self[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string path(self, size_t(n));
    // Dropping the program name turns /b/tests/x into /b/tests, from which the relative path leads
    // to the tool.
    path.resize(path.rfind('/'));
    path += "/../tools/quarvel";
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

namespace {

// Collects what the child wrote to the two files, then removes them.
void collect(ToolRun* r, int rc, const std::string& out, const std::string& err)
{
    // Only one of status and signal is set; the other keeps its initial value.
    if (WIFEXITED(rc))
        r->status = WEXITSTATUS(rc);
    else if (WIFSIGNALED(rc))
        r->signal = WTERMSIG(rc);
    std::vector<uint8_t> o = readFileBytes(out), e = readFileBytes(err);
    r->out.assign(o.begin(), o.end());
    r->err.assign(e.begin(), e.end());
    std::remove(out.c_str());
    std::remove(err.c_str());
}

} // namespace

ToolRun runQuarvel(const std::string& args)
{
    const std::string out = tempPath("tool_out"), err = tempPath("tool_err");
    std::string cmd = "'";
    cmd += quarvelToolPath();
    cmd += "' ";
    // The arguments go in unquoted, so the shell splits and expands them and callers must quote
    // where needed.
    cmd += args;
    cmd += " >'";
    cmd += out;
    cmd += "' 2>'";
    cmd += err;
    cmd += "'";
    ToolRun r;
    collect(&r, std::system(cmd.c_str()), out, err);
    return r;
}

ToolRun runQuarvelArgs(const std::vector<std::string>& args, uint64_t addressSpace,
                       const std::string& stdinPath)
{
    const std::string out = tempPath("tool_out"), err = tempPath("tool_err");
    const std::string tool = quarvelToolPath();
    // The pointers borrow from 'tool' and 'args', which stay alive until the exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    ToolRun r;
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int i = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
        if (o < 0 || e < 0 || i < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || dup2(i, 0) < 0)
            _exit(127);
        // The limit is set in the child, so the test process keeps its own; 0 means no limit.
        if (addressSpace) {
            struct rlimit lim = {rlim_t(addressSpace), rlim_t(addressSpace)};
            if (setrlimit(RLIMIT_AS, &lim) != 0)
                _exit(127);
        }
        execv(tool.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(127);
    }
    int rc = 0;
    if (pid < 0 || waitpid(pid, &rc, 0) != pid)
        return r;
    collect(&r, rc, out, err);
    return r;
}
