// Handler capture: one plain handler per slot records every report, and the
// extended slots are emptied so a report is recorded exactly once.
#include "capture.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The innermost live Capture receives the reports.
Capture* g_current = nullptr;
// Live captures in order of creation, so that destroying the innermost one hands reports back to
// the one before it.
std::vector<Capture*> g_stack;

std::string formatReport(const char* fmt, va_list ap)
{
    va_list copy;
    // Measuring consumes a va_list, so it runs on a copy and leaves ap intact for the real
    // formatting.
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    // vsnprintf needs room for the terminating NUL, which is trimmed afterwards: a 5-character
    // message uses 6 bytes, then shrinks to 5.
    std::string s(size_t(n) + 1, '\0');
    vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(size_t(n));
    return s;
}

Report makeReport(const char* module, const char* fmt, va_list ap)
{
    // clientdata stays null, because the plain handlers receive no such argument.
    Report r;
    r.module = module ? module : "(null)";
    r.text = fmt ? formatReport(fmt, ap) : std::string();
    return r;
}

void onError(const char* module, const char* fmt, va_list ap)
{
    if (g_current)
        g_current->errors.push_back(makeReport(module, fmt, ap));
}

void onWarning(const char* module, const char* fmt, va_list ap)
{
    if (g_current)
        g_current->warnings.push_back(makeReport(module, fmt, ap));
}

std::vector<std::string> lines(const std::vector<Report>& reports)
{
    std::vector<std::string> out;
    out.reserve(reports.size());
    for (const Report& r : reports)
        out.push_back(r.module + ": " + r.text);
    return out;
}

} // namespace

Capture::Capture()
{
    // Each setter returns the handler it replaces, which the destructor puts back.
    oldError_ = TIFFSetErrorHandler(onError);
    oldWarning_ = TIFFSetWarningHandler(onWarning);
    oldErrorExt_ = TIFFSetErrorHandlerExt(nullptr);
    oldWarningExt_ = TIFFSetWarningHandlerExt(nullptr);
    g_stack.push_back(this);
    g_current = this;
}

Capture::~Capture()
{
    TIFFSetErrorHandler(oldError_);
    TIFFSetWarningHandler(oldWarning_);
    TIFFSetErrorHandlerExt(oldErrorExt_);
    TIFFSetWarningHandlerExt(oldWarningExt_);
    // The search runs from the top, where the innermost capture sits, but also removes one lying
    // deeper. Decrementing inside the condition lets the unsigned index stop at 0 without
    // wrapping.
    for (size_t i = g_stack.size(); i-- > 0;) {
        if (g_stack[i] == this) {
            g_stack.erase(g_stack.begin() + long(i));
            break;
        }
    }
    g_current = g_stack.empty() ? nullptr : g_stack.back();
}

std::vector<std::string> Capture::errorLines() const { return lines(errors); }
std::vector<std::string> Capture::warningLines() const { return lines(warnings); }
