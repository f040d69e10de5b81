// Running child processes: the command-line splitter and the argument-vector
// helpers that the process runner builds its children's vectors with.
//
// Vectors are NULL-terminated arrays of strings, the array and every string
// allocated through the allocation hooks (gen_calloc_hook) and freed with
// ut_free_argv.
#pragma once

#include <cstdint>

extern "C" {

// Splits text into words: a word ends at a blank (space or tab) outside a
// quoted run; the blanks after it are skipped. A backslash and the character
// after it form a pair that never ends a word and never opens or closes a
// run; a double or single quote outside a run opens a run that the same
// quote closes. The quotes that open and close runs are dropped, everything
// else is kept (a pair as both characters; with resolve_escapes a pair is
// decoded as a C escape). A text that begins with a blank gives an empty
// first word; trailing blanks give no empty last word; an empty text gives
// no words. With dash_first_word the first word gets a '-' in front. A new
// vector and its count in *count (when given); NULL for a NULL text.
[[nodiscard]] char **ut_split_command_line(const char *text, int *count, bool dash_first_word, bool resolve_escapes);

// A new vector of copies of the first count strings of argv (a NULL entry
// before count ends the copy). A count below 0 counts up to the NULL.
[[nodiscard]] char **ut_copy_argv(char *const *argv, int count);

// Frees every string and the array; NULL does nothing.
void ut_free_argv(char **argv);

// For 0 <= index <= *count: *argv becomes a new array with a copy of text at
// index and the old entries before and after it, and *count grows by one;
// the old array is freed (its strings move). Any other index, or a NULL
// text, does nothing. Non-zero when the text was inserted.
int ut_argv_insert(char ***argv, int *count, int index, const char *text);

}  // extern "C"
