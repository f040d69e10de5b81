// Response files ("@@file" arguments): a command whose arguments grow too
// long for a command line passes them in a file instead, one argument per
// line, and names the file as "@@" + its name.
//
// File format: text, one argument per line; a carriage return, a line feed
// or any run of them ends a line, and white space at the start of a line
// is not part of the argument. A first line "-remove_atatfile" marks a file
// made for one use: the reader deletes it after expanding it. Lines equal
// to the marker are never arguments.
#pragma once

#include <cstdint>

extern "C" {

// When the strings of the NULL-terminated vector, each with one byte more,
// add up to limit or more, writes them to a new temporary file (created
// exclusively, first line the removal marker), makes the vector's first
// slot "@@" + the file's name (a new string) and its second slot NULL, and
// returns the address of that string. Otherwise, and also when the vector
// is empty or holds an argument the format cannot carry (an empty one, one
// that begins with white space or holds a line end, or the marker itself),
// returns limit and changes nothing. A file that cannot be named, created
// or written ends the process with exit code 1.
intptr_t gen_make_response_file(char **vector, intptr_t limit);

// Expands every argument from position 1 on that begins with "@@" by the
// arguments of the file it names; an argument whose file cannot be read
// stays. Inserted arguments are not expanded again. Returns the vector to
// use (the given one when nothing was expanded; else a new NULL-terminated
// one from gen_calloc_hook whose inserted strings are new too) and its
// count through new_count.
[[nodiscard]] char **gen_expand_atat(char **vector, int count, int *new_count);

// Expands the one argument at *index from file: the arguments before it,
// the file's, then the ones after it, in a new NULL-terminated vector
// (gen_calloc_hook). *count becomes the new count and *index the position
// of the last inserted argument (the one before the insertion when the
// file gave none). NULL, with nothing changed, when the file cannot be
// read. The file is deleted when its first line is the removal marker.
[[nodiscard]] char **gen_expand_atat_file(const char *file, char **vector, int *index, int *count);

}  // extern "C"
