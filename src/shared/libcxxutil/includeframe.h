// Include frame: the entry of the configuration reader's include stack. A
// frame holds the name of the file being read, its directory, its open
// stream, the files still pending behind it and the line numbers; next leads
// to the enclosing frame. The reader keeps the line numbers and the pending
// list up to date; a frame itself only sets them up and releases it all.
#pragma once

#include <cstdint>
#include <cstdio>

class StringList;

struct IncludeFrame {
  char *fileName = nullptr;       // heap copy
  StringList *pending = nullptr;  // owned, or null
  char *directory = nullptr;      // heap string, null when the name has none
  FILE *stream = nullptr;         // the open file, or null
  IncludeFrame *next = nullptr;   // the enclosing frame
  int32_t currentLine = 0;
  int32_t nextLine = 1;
  // The bytes read from the stream and not yet taken: readBlock[readPos]
  // up to readBlock[readEnd]. The block comes from the allocation hook at
  // the first read.
  char *readBlock = nullptr;
  int32_t readPos = 0;
  int32_t readEnd = 0;

  // Takes a heap copy of the name and its directory part; the frame owns the
  // stream from now on.
  IncludeFrame(const char *name, FILE *file);
  // Deletes the frames after this one first (each destroyed the same way and
  // freed), then closes the stream, frees the name, the directory and the
  // read-ahead block and deletes the pending list.
  ~IncludeFrame();
  IncludeFrame(const IncludeFrame &) = delete;
  IncludeFrame &operator=(const IncludeFrame &) = delete;
};
