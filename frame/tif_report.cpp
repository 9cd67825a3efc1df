// Error and warning reporting: two process-wide handler pairs and the
// default handlers that print one line on the standard error stream.
#include <cstdarg>
#include <cstdio>

#include "quarvel_private.h"

namespace {

// A null module drops the prefix. The full stop and newline are added here, so module "TIFFOpen"
// with "%s: Cannot open" and name "a.tif" prints "TIFFOpen: a.tif: Cannot open."
void unixErrorHandler(const char* module, const char* fmt, va_list ap)
{
    if (module != nullptr)
        fprintf(stderr, "%s: ", module);
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, ".\n");
}

void unixWarningHandler(const char* module, const char* fmt, va_list ap)
{
    if (module != nullptr)
        fprintf(stderr, "%s: ", module);
    fprintf(stderr, "Warning, ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, ".\n");
}

// Each handler consumes its own copy of the argument list, so the second
// one sees the arguments from the start.
void dispatch(TIFFErrorHandler plain, TIFFErrorHandlerExt ext, thandle_t clientdata,
              const char* module, const char* fmt, va_list ap)
{
    // The two slots are independent: with both set, the plain handler runs first and then the
    // extended one; with both null the message is dropped.
    if (plain != nullptr) {
        va_list copy;
        // A va_list is indeterminate once a handler has read from it, so ap itself is never handed
        // out and stays valid for the caller's va_end.
        va_copy(copy, ap);
        plain(module, fmt, copy);
        va_end(copy);
    }
    if (ext != nullptr) {
        va_list copy;
        va_copy(copy, ap);
        ext(clientdata, module, fmt, copy);
        va_end(copy);
    }
}

} // namespace

extern "C" {

// These slots are shared by all handles and are read and written without a lock. By default just
// the plain ones are filled, so a message is printed once.
TIFFErrorHandler _TIFFerrorHandler = unixErrorHandler;
TIFFErrorHandler _TIFFwarningHandler = unixWarningHandler;
TIFFErrorHandlerExt _TIFFerrorHandlerExt = nullptr;
TIFFErrorHandlerExt _TIFFwarningHandlerExt = nullptr;

// Returns the old handler so that the caller can put it back later. Passing null silences the
// plain slot only; an extended handler still gets errors.
TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler handler)
{
    TIFFErrorHandler prev = _TIFFerrorHandler;
    _TIFFerrorHandler = handler;
    return prev;
}

TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler handler)
{
    TIFFErrorHandler prev = _TIFFwarningHandler;
    _TIFFwarningHandler = handler;
    return prev;
}

// Installing an extended handler does not displace the plain one, so the default line on stderr
// continues until TIFFSetErrorHandler(nullptr) is called.
TIFFErrorHandlerExt TIFFSetErrorHandlerExt(TIFFErrorHandlerExt handler)
{
    TIFFErrorHandlerExt prev = _TIFFerrorHandlerExt;
    _TIFFerrorHandlerExt = handler;
    return prev;
}

TIFFErrorHandlerExt TIFFSetWarningHandlerExt(TIFFErrorHandlerExt handler)
{
    TIFFErrorHandlerExt prev = _TIFFwarningHandlerExt;
    _TIFFwarningHandlerExt = handler;
    return prev;
}

void TIFFError(const char* module, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    dispatch(_TIFFerrorHandler, _TIFFerrorHandlerExt, nullptr, module, fmt, ap);
    va_end(ap);
}

void TIFFErrorExt(thandle_t clientdata, const char* module, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Only the extended handler receives clientdata; the plain signature has no place for it.
    dispatch(_TIFFerrorHandler, _TIFFerrorHandlerExt, clientdata, module, fmt, ap);
    va_end(ap);
}

void TIFFWarning(const char* module, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    dispatch(_TIFFwarningHandler, _TIFFwarningHandlerExt, nullptr, module, fmt, ap);
    va_end(ap);
}

void TIFFWarningExt(thandle_t clientdata, const char* module, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    dispatch(_TIFFwarningHandler, _TIFFwarningHandlerExt, clientdata, module, fmt, ap);
    va_end(ap);
}

void _TIFFReportError(TIFF* tif, TIFFMessageKind kind, const char* module, const char* fmt, ...)
{
    if (tif != nullptr) {
        // Recorded before dispatch, so a handler already sees the new state, and it is kept even
        // when no handler is installed. The kind is overwritten by each error while the count
        // accumulates.
        tif->tif_lasterrorkind = kind;
        tif->tif_nerrors++;
    }
    va_list ap;
    va_start(ap, fmt);
    dispatch(_TIFFerrorHandler, _TIFFerrorHandlerExt, tif ? tif->tif_clientdata : nullptr, module,
             fmt, ap);
    va_end(ap);
}

// Unlike _TIFFReportError, this leaves tif_lasterrorkind and tif_nerrors alone, so warnings never
// count as errors. A null tif is accepted and gives the extended handler null client data.
void _TIFFReportWarning(TIFF* tif, TIFFMessageKind kind, const char* module, const char* fmt, ...)
{
    (void)kind; // warnings are oddities the caller may ignore; their kind is documentation
    va_list ap;
    va_start(ap, fmt);
    dispatch(_TIFFwarningHandler, _TIFFwarningHandlerExt, tif ? tif->tif_clientdata : nullptr,
             module, fmt, ap);
    va_end(ap);
}

} // extern "C"
