// Editing argument vectors: splitting a line into a string list, inserting a
// run of entries, removing an entry by position or by text, taking an option
// and its value out, and putting a dash before a word.
//
// The vectors are those of the process runner (ut_command.h): NULL-terminated
// arrays of strings that the vector owns, with their count kept beside them.
// The functions take the address of the array and of the count and may
// replace the array.
#pragma once

class StringList;

extern "C" {

// The words of ut_split_command_line(text, dash_first_word, escapes
// resolved) as a new string list, in order; NULL for a NULL text or a text
// without words.
[[nodiscard]] StringList *ut_split_to_string_list(const char *text, bool dash_first_word);

// For 0 <= index <= *count and a list (NULL-terminated) with at least one
// entry: copies of all its entries are inserted at index and *count grows by
// their number; the old array is freed (its strings move). Otherwise
// nothing. Non-zero when entries were inserted.
int ut_argv_insert_all(char ***argv, int *count, int index, const char *const *list);

// For 0 <= index < *count: the entry is freed, the later entries and the
// terminating NULL move down one place and *count falls by one. Otherwise
// nothing.
void ut_argv_remove_at(char ***argv, int *count, int index);

// Removes (and frees) the first entry equal to text, byte for byte; true
// when there was one, false for a NULL text or none.
bool ut_argv_remove(char ***argv, int *count, const char *text);

// Looks for option among the entries 0 to *count - 2: at the first match,
// both the option and the entry after it leave the vector and a copy of that
// value is returned (a new string, gen_free). NULL for a NULL option or no
// match (an option that is the last entry has no value and is not found).
[[nodiscard]] char *ut_argv_take_option(char ***argv, int *count, const char *option);

// Replaces a string that is not NULL by "-" and the string; the old one is
// freed.
void ut_prefix_dash(char **string);

}  // extern "C"
