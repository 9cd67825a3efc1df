// The Tcl package "quarvel": its entry points and the stub table it hands
// the interpreter.
//
// Loading the package defines no command.  It registers the package with
// the address of quarvelStubs as client data; other extensions of the same
// interpreter receive that address through Tcl_PkgRequireEx and call the
// library through the table's slots.  The library is compiled with
// USE_TCL_STUBS and carries Tcl's stub library inside, so it binds to any
// Tcl 8 interpreter from 8.3 on that loads it, and needs no Tcl at all when
// a program links it directly.
#include <cstddef>

#include "quarvelDecls.h"

// The table, from the slot list: each named slot holds its function, each
// reserved slot NULL.  C++ converts no function pointer to another type, so
// a slot whose function's prototype changed under it does not compile.
extern "C" const QuarvelStubs quarvelStubs = {
    TCL_STUB_MAGIC,
    nullptr,
#define QUARVEL_SLOT(number, function, field) function,
#define QUARVEL_RESERVED(number, field) nullptr,
#include "quarvelSlots.inc"
#undef QUARVEL_SLOT
#undef QUARVEL_RESERVED
};

namespace {

// Every slot is one function pointer, laid out after the magic and hooks.
using Slot = void (*)(void);
constexpr size_t kFirstSlot = offsetof(QuarvelStubs, hooks) + sizeof(const void*);
constexpr size_t slotOffset(size_t number) { return kFirstSlot + number * sizeof(Slot); }

static_assert(QUARVEL_STUB_SLOT_COUNT == 163, "the table has 163 slots");
static_assert(sizeof(QuarvelStubs) == slotOffset(QUARVEL_STUB_SLOT_COUNT),
              "the table holds nothing but its slots after the magic and hooks");

// A line of the slot list moved away from its number fails here.
#define QUARVEL_SLOT(number, function, field)                                                      \
    static_assert(offsetof(QuarvelStubs, field) == slotOffset(number),                             \
                  "slot " #number " must hold " #function);
#define QUARVEL_RESERVED(number, field)                                                            \
    static_assert(offsetof(QuarvelStubs, field) == slotOffset(number),                             \
                  "slot " #number " must be reserved");
#include "quarvelSlots.inc"
#undef QUARVEL_SLOT
#undef QUARVEL_RESERVED

} // namespace

extern "C" int Quarvel_Init(Tcl_Interp* interp)
{
    // Binds the library to this interpreter's Tcl; on failure Tcl has left
    // its message in the interpreter.
    if (Tcl_InitStubs(interp, "8.3", 0) == nullptr)
        return TCL_ERROR;
    // Nothing else to set up: every table of the library is static.  The
    // provide fails when another version of the package is already there.
    if (Tcl_PkgProvideEx(interp, "quarvel", QUARVEL_VERSION, &quarvelStubs) != TCL_OK)
        return TCL_ERROR;
    return TCL_OK;
}

extern "C" int Quarvel_SafeInit(Tcl_Interp* interp) { return Quarvel_Init(interp); }
