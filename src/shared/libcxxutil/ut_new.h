// Allocation operators of the utility library, and the trace-dump request.
//
// The library replaces the global operators new and delete (every form:
// plain, array, no-throw, sized and over-aligned): memory comes from
// gen_calloc_hook(1, size) and goes back through gen_free_hook, so it arrives
// zero-filled, a replaced hook receives every object allocation, and
// exhaustion ends the process inside the hook instead of returning NULL or
// throwing. The no-throw forms behave as the plain ones.
//
// In the module the operators stay local (the version script exports only the
// entry points and -Bsymbolic binds the module to its own definitions): a host
// keeps its own operators and never reaches the module's hooks. In a program
// that links the libraries directly they are the program's operators.
#pragma once

extern "C" {

// The request to write the trace log to a file for a reason. Nothing here
// writes one: the arguments (either may be NULL) are ignored and 0 returned.
int ut_dump_trace(const char *reason, const char *trace_file);

}  // extern "C"
