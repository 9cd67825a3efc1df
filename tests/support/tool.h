// Running the quarvel command-line program as a separate process, and
// naming temporary files for it.
#pragma once

#include <string>

// A path in the test temporary directory that carries the process id, so
// test binaries running side by side never share a file.
std::string tempPath(const std::string& name);

// The program built next to the tests, or "" when it is not there.
std::string quarvelToolPath();

struct ToolRun {
    int status = -1; // the exit status, -1 when the program did not exit normally
    std::string out, err;
};

// Runs the program with args, given as the shell should see them, and
// collects its standard output and error streams.
ToolRun runQuarvel(const std::string& args);
