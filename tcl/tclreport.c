/*
 * The library's errors as a Tcl command's error; see tclreport.h.
 */
#include <stdarg.h>
#include <stdio.h>

#include "tclreport.h"

/* The report the handler writes into.  The handler slot takes no client
 * data, so the innermost running report is kept here. */
static QuarvelReport* current = NULL;

/* Keeps the first message of the command, which names the cause; what the
 * library reports after it follows from it. */
static void reportIntoInterp(const char* module, const char* fmt, va_list ap)
{
    char message[1024];
    Tcl_Obj* result;

    if (current == NULL || current->reported)
        return;
    vsnprintf(message, sizeof message, fmt, ap);
    if (current->deferred) {
        char* kept = current->pending[Tcl_GetCurrentThread() == current->owner ? 0 : 1];
        if (kept[0] == '\0')
            snprintf(kept, sizeof current->pending[0], "%s%s%s", module != NULL ? module : "",
                     module != NULL ? ": " : "", message);
        return;
    }
    result =
        module != NULL ? Tcl_ObjPrintf("%s: %s", module, message) : Tcl_NewStringObj(message, -1);
    Tcl_SetObjResult(current->interp, result);
    current->reported = 1;
}

static void dropWarning(const char* module, const char* fmt, va_list ap)
{
    (void)module;
    (void)fmt;
    (void)ap;
}

void QuarvelReportBegin(QuarvelReport* report, Tcl_Interp* interp)
{
    report->interp = interp;
    report->reported = 0;
    report->deferred = 0;
    report->outer = current;
    report->previousError = TIFFSetErrorHandler(reportIntoInterp);
    report->previousWarning = TIFFSetWarningHandler(dropWarning);
    current = report;
}

void QuarvelReportEnd(QuarvelReport* report)
{
    TIFFSetErrorHandler(report->previousError);
    TIFFSetWarningHandler(report->previousWarning);
    current = report->outer;
}

void QuarvelReportDefer(QuarvelReport* report)
{
    report->owner = Tcl_GetCurrentThread();
    report->pending[0][0] = report->pending[1][0] = '\0';
    report->deferred = 1;
}

void QuarvelReportResume(QuarvelReport* report, int other)
{
    const char* kept = report->pending[other ? 1 : 0];

    report->deferred = 0;
    if (!report->reported && kept[0] != '\0') {
        Tcl_SetObjResult(report->interp, Tcl_NewStringObj(kept, -1));
        report->reported = 1;
    }
}

void QuarvelReportDiscard(QuarvelReport* report) { report->deferred = 0; }

int QuarvelReportFail(QuarvelReport* report, const char* fallback)
{
    QuarvelReportEnd(report);
    if (!report->reported && fallback != NULL)
        Tcl_SetObjResult(report->interp, Tcl_NewStringObj(fallback, -1));
    return TCL_ERROR;
}
