// The host operating system's own message for an error code.
//
// Callers that report a failure of a system call in the system's words need
// to know when the host operating system has no message for a code, so that
// they can write their own; the C library's strerror hides that behind a
// made-up text.
#pragma once

extern "C" {

// The host operating system's message for code (an errno value; 0 has one
// too, the text for success), or NULL when it has none. The text belongs to
// the C library and is not translated.
const char *plat_error_text(int code);

}  // extern "C"
