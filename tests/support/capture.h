// Captures the library's error and warning reports for exact assertions.
// While a Capture exists it replaces all four handler slots; the previous
// handlers come back when it is destroyed.
#pragma once

#include <string>
#include <vector>

#include "quarvel.h"

struct Report {
    std::string module; // "(null)" when the module was NULL
    std::string text;   // the formatted message, without the final full stop
    void* clientdata = nullptr;
    bool operator==(const Report&) const = default;
};

class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Report> errors;
    std::vector<Report> warnings;

    void clear()
    {
        errors.clear();
        warnings.clear();
    }
    // "module: text" of every error, in order, for readable assertions.
    std::vector<std::string> errorLines() const;
    std::vector<std::string> warningLines() const;

private:
    TIFFErrorHandler oldError_, oldWarning_;
    TIFFErrorHandlerExt oldErrorExt_, oldWarningExt_;
};
