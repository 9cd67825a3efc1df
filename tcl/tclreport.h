/*
 * The library's errors as a Tcl command's error: for the duration of one
 * command, the library's error handler sets the interpreter's result
 * instead of printing, and its warnings, which a Tcl command has no way to
 * show, are dropped.  The handlers in place before are restored after.
 * Shared by the extensions that call the library through the stub table.
 *
 * The handler slot is process-wide, so two interpreters must not run such
 * commands in two threads at once.
 */
#ifndef QUARVEL_TCLREPORT_H
#define QUARVEL_TCLREPORT_H

#include "quarvelDecls.h"

typedef struct QuarvelReport {
    Tcl_Interp* interp;
    TIFFErrorHandler previousError;
    TIFFErrorHandler previousWarning;
    struct QuarvelReport* outer; /* the report this one interrupts, if any */
    int reported;                /* the result holds a message of the library */
} QuarvelReport;

/* Routes the library's errors into interp until QuarvelReportEnd. */
void QuarvelReportBegin(QuarvelReport* report, Tcl_Interp* interp);

/* Restores the handlers that were in place at QuarvelReportBegin. */
void QuarvelReportEnd(QuarvelReport* report);

/* Ends the report and returns TCL_ERROR.  The result keeps the first
 * message the library reported, "module: message"; without one it is set
 * to fallback, or left as the caller set it when fallback is NULL. */
int QuarvelReportFail(QuarvelReport* report, const char* fallback);

#endif /* QUARVEL_TCLREPORT_H */
