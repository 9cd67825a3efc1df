/*
 * The client side of the stub table, built into libquarvelstub.a: each
 * extension that calls the library through the table links its own copy,
 * hidden inside that extension.
 */
#include <stddef.h>

#include "quarvelDecls.h"

const QuarvelStubs* quarvelStubsPtr = NULL;

const char* Quarvel_InitStubs(Tcl_Interp* interp, const char* version, int exact)
{
    /* Loads the package when it is not there yet; Tcl sets the message of
     * every failure. */
    void* table = NULL;
    const char* actual = Tcl_PkgRequireEx(interp, "quarvel", version, exact, &table);
    if (actual == NULL || table == NULL)
        return NULL;
    quarvelStubsPtr = (const QuarvelStubs*)table;
    return actual;
}
