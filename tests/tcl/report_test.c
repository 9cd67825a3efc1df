/*
 * The routing of the library's messages into a Tcl result: the first error
 * of a command becomes its result, warnings are dropped, and the handlers
 * in place before are back afterwards, also when reports nest.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tclreport.h"

static int failures = 0;
static int outsideErrors = 0;
static int outsideWarnings = 0;

static void countError(const char* module, const char* fmt, va_list ap)
{
    (void)module, (void)fmt, (void)ap;
    ++outsideErrors;
}

static void countWarning(const char* module, const char* fmt, va_list ap)
{
    (void)module, (void)fmt, (void)ap;
    ++outsideWarnings;
}

static void expect(int ok, const char* what)
{
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

static void expectResult(Tcl_Interp* interp, const char* want, const char* what)
{
    if (strcmp(Tcl_GetStringResult(interp), want) != 0) {
        printf("FAILED: %s: result \"%s\", not \"%s\"\n", what, Tcl_GetStringResult(interp), want);
        ++failures;
    }
}

int main(void)
{
    Tcl_Interp* interp = Tcl_CreateInterp();
    Tcl_Interp* other = Tcl_CreateInterp();
    QuarvelReport report, inner;

    TIFFSetErrorHandler(countError);
    TIFFSetWarningHandler(countWarning);

    QuarvelReportBegin(&report, interp);
    TIFFWarning("TIFFReadDirectory", "unknown field with tag %d", 700);
    TIFFError("TIFFOpen", "%s: Cannot open", "a.tif");
    TIFFError("TIFFClose", "a consequence");
    expect(report.reported, "an error is reported");
    expect(QuarvelReportFail(&report, "fallback") == TCL_ERROR, "a failure is TCL_ERROR");
    expectResult(interp, "TIFFOpen: a.tif: Cannot open", "the first error");
    expect(outsideErrors == 0 && outsideWarnings == 0, "nothing reaches the outer handlers");

    TIFFError("x", "after");
    TIFFWarning("x", "after");
    expect(outsideErrors == 1 && outsideWarnings == 1, "the handlers are restored");

    /* A nested report collects its own messages and gives the outer one
     * back its handler. */
    QuarvelReportBegin(&report, interp);
    QuarvelReportBegin(&inner, other);
    TIFFError(NULL, "inner %d", 1);
    QuarvelReportEnd(&inner);
    TIFFError("M", "outer");
    QuarvelReportFail(&report, NULL);
    expectResult(other, "inner 1", "the inner report, without a module");
    expectResult(interp, "M: outer", "the outer report");
    expect(outsideErrors == 1, "no error escapes nested reports");

    /* Without a message the fallback, or the caller's result for NULL. */
    QuarvelReportBegin(&report, interp);
    QuarvelReportFail(&report, "cannot read the image");
    expectResult(interp, "cannot read the image", "the fallback");
    Tcl_SetObjResult(interp, Tcl_NewStringObj("set by the caller", -1));
    QuarvelReportBegin(&report, interp);
    QuarvelReportFail(&report, NULL);
    expectResult(interp, "set by the caller", "no fallback");

    TIFFError("x", "last");
    expect(outsideErrors == 2, "the handlers are restored at the end");

    Tcl_DeleteInterp(other);
    Tcl_DeleteInterp(interp);
    printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
