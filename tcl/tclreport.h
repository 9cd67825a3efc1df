/*
 * The library's errors as a Tcl command's error: for the duration of one
 * command, the library's error handler sets the interpreter's result
 * instead of printing, and its warnings, which a Tcl command has no way to
 * show, are dropped.  The handlers in place before are restored after.
 * Shared by the extensions that call the library through the stub table.
 *
 * The handler slot is process-wide, so two interpreters must not run such
 * commands in two threads at once.  Within one command the library may
 * run on another thread while the report is deferred (see below).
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
    int deferred;                /* messages go into pending, not the result */
    Tcl_ThreadId owner;          /* the thread that deferred */
    char pending[2][5120];       /* the first "module: message" of the owner
                                    and of any other thread, while deferred */
} QuarvelReport;

/* Routes the library's errors into interp until QuarvelReportEnd. */
void QuarvelReportBegin(QuarvelReport* report, Tcl_Interp* interp);

/* Restores the handlers that were in place at QuarvelReportBegin. */
void QuarvelReportEnd(QuarvelReport* report);

/* Until QuarvelReportResume or QuarvelReportDiscard, the first message of
 * the calling thread and the first of any other thread are kept in the
 * report instead of the result, and the handler calls nothing of Tcl but
 * Tcl_GetCurrentThread, so that the library may report from other
 * threads.  The thread that resumes must see the others' writes (it
 * joined them). */
void QuarvelReportDefer(QuarvelReport* report);

/* Sets the result to the first message kept since QuarvelReportDefer from
 * the deferring thread (other 0) or from the others (other 1), if any. */
void QuarvelReportResume(QuarvelReport* report, int other);

/* Ends the deferral and drops the messages kept. */
void QuarvelReportDiscard(QuarvelReport* report);

/* Ends the report and returns TCL_ERROR.  The result keeps the first
 * message the library reported, "module: message"; without one it is set
 * to fallback, or left as the caller set it when fallback is NULL. */
int QuarvelReportFail(QuarvelReport* report, const char* fallback);

#endif /* QUARVEL_TCLREPORT_H */
