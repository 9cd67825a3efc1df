// Running the quarvel command-line program as a separate process, and
// naming temporary files for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A path in the test temporary directory that carries the process id, so
// test binaries running side by side never share a file.
std::string tempPath(const std::string& name);

// The program built next to the tests, or "" when it is not there.
std::string quarvelToolPath();

struct ToolRun {
    int status = -1; // the exit status, -1 when the program did not exit normally
    int signal = 0;  // the signal that ended it, when one did
    std::string out, err;
};

// Runs the program with args, given as the shell should see them, and
// collects its standard output and error streams.
ToolRun runQuarvel(const std::string& args);

// Runs the program with exactly these arguments, no shell in between.
// When addressSpace is not 0 the child's address space is limited to that
// many bytes (RLIMIT_AS), so an oversized allocation fails instead of
// succeeding.  stdinPath, when given, becomes the child's standard input.
ToolRun runQuarvelArgs(const std::vector<std::string>& args, uint64_t addressSpace = 0,
                       const std::string& stdinPath = "");
