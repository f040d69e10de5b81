// Runtime initialisation: what the library does before the module works
// for its host (or a program for its user), and the matching shutdown.
//
// gen_init records the program's path and name, reads the switches (the
// first time only), asks the trace-logging client for the thread's buffer
// (unless a loaded module's entry point has said otherwise), sets the
// view-path mode and calls the initialisation hook. The module's service
// entry point runs it through gen_init_shared_object with the module's own
// path every time it opens a service. Process-wide state, unguarded.
#pragma once

extern "C" {

// Set by the module's service entry point before it initialises the
// library, and by gen_init after its trace-buffer step: while it is set,
// gen_init leaves the trace-logging client alone.
extern unsigned char gen_shared_object_loaded;

// The initialisation, in this order: memory priority, socket library,
// program path (argv[0] when absolute, else the running program's file),
// program name (its base name less ".exe"), switches (first call only; the
// switch arguments are taken out of argv), the trace buffer (see above),
// gen_viewpathing(viewpath_mode), gen_init_hook(path, hook_arg). kind (1 for
// a program, 0 for a shared object) changes nothing.
void gen_init(unsigned char kind, int *argc, char **argv, void *hook_arg, int viewpath_mode);
// gen_init with argv {path}: the form for a loaded module.
void gen_init_shared_object(const char *path, void *hook_arg, int viewpath_mode);
// gen_init for a program; then, while the switch TavexLogArgsOnStartup is
// on, the argument line (arguments that hold a blank in double quotes)
// goes to the trace log under "PROGRAM_ARGS".
void gen_init_program(int *argc, char **argv, void *hook_arg, int viewpath_mode);
// Shutdown, at most once: gen_destruct_qvr, the socket library's clean-up
// when its start-up succeeded, the source roots and the view-path state.
// Each step is traced under "indgeninit".
void gen_destruct(void);

// Sets the process's memory priority to normal where the host operating
// system has one.
void gen_set_normal_memory_priority(void);
// Asks the trace-logging client for the calling thread's buffer, so that
// it exists before the first event.
void gen_init_thread_data(void);

}  // extern "C"

// Test seam: every state of this file as at load.
namespace gen_init_internal {
void reset();
}  // namespace gen_init_internal
