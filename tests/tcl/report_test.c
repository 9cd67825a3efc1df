/*
 * The routing of the library's messages into a Tcl result: the first error
 * of a command becomes its result, warnings are dropped, and the handlers
 * in place before are back afterwards, also when reports nest; deferred,
 * the messages of two threads are kept apart until the command resumes.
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

/* A thread other than the interpreter's reporting while the report is
 * deferred. */
static Tcl_ThreadCreateType reportElsewhere(ClientData data)
{
    (void)data;
    TIFFError("TIFFFillStrip", "%s: Read error", "b.tif");
    TIFFError("TIFFReadScanline", "a consequence");
    TCL_THREAD_CREATE_RETURN;
}

/* Messages kept while deferred, one per side, set into the result only on
 * resuming, the side asked for. */
static void deferred(Tcl_Interp* interp)
{
    QuarvelReport report;
    Tcl_ThreadId thread;
    int code, side;

    for (side = 0; side < 2; ++side) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("untouched", -1));
        QuarvelReportBegin(&report, interp);
        QuarvelReportDefer(&report);
        if (Tcl_CreateThread(&thread, reportElsewhere, NULL, TCL_THREAD_STACK_DEFAULT,
                             TCL_THREAD_JOINABLE) != TCL_OK) {
            expect(0, "a thread starts");
            QuarvelReportEnd(&report);
            return;
        }
        TIFFError("TIFFReadScanline", "%s: own %d", "a.tif", 1);
        Tcl_JoinThread(thread, &code);
        expectResult(interp, "untouched", "nothing set while deferred");
        QuarvelReportResume(&report, side);
        QuarvelReportFail(&report, "fallback");
        expectResult(interp,
                     side ? "TIFFFillStrip: b.tif: Read error" : "TIFFReadScanline: a.tif: own 1",
                     "the first message of the side asked for");
    }
    /* Discarded messages leave the result alone; reporting goes on. */
    QuarvelReportBegin(&report, interp);
    QuarvelReportDefer(&report);
    TIFFError("TIFFOpen", "dropped");
    QuarvelReportDiscard(&report);
    expect(!report.reported, "nothing reported after a discard");
    TIFFError("M", "kept");
    QuarvelReportFail(&report, NULL);
    expectResult(interp, "M: kept", "the report goes on after a discard");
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

    deferred(interp);

    TIFFError("x", "last");
    expect(outsideErrors == 2, "the handlers are restored at the end");

    Tcl_DeleteInterp(other);
    Tcl_DeleteInterp(interp);
    printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
