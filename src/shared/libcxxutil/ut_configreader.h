// Configuration-file reader: configuration text as a stream of tokens for
// the object-database parser.
//
// The reader keeps the stack of open files (included files and the file
// lists of include_many), reads logical lines (a backslash at the end of a
// line joins the next one; LF, CR and CR LF end lines; NUL bytes are
// dropped), hands directive lines ('%' first) to its preprocessor and acts
// on its include requests, drops the lines of inactive sections, and cuts
// the other lines into tokens: words, quoted strings, identifiers, numbers
// and operators, with '#' comments, and with macro references (${name}, and
// inside quoted strings also $name) replaced by macro texts.
//
// Tokens are zero-terminated texts that stay valid, and in place, until the
// next line is read. Every message about the input names its place as
// "\"file\", line N".
//
// Bounds that the text cannot pass: includes nest at most kMaxIncludeDepth
// entries deep; macro texts nest at most kMaxMacroNesting deep, and one line
// expands at most kMaxLineExpansions references and kMaxLineExpandedBytes of
// macro text. A reference that meets a macro bound is treated as undefined
// and reported once per line; an include that meets the depth bound ends the
// input like an include that fails to open. Every error the reader writes
// is remembered (hadErrors), and an input that ended early says so
// (endedEarly).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "shared/libcxxutil/rcstring.h"
#include "shared/libcxxutil/tokenstore.h"

class MacroTable;
class StringList;
class TextBuffer;
class ut_simple_preprocessor_interface;
struct ConfigIoHooks;
struct IncludeFrame;
struct SavedToken;

class ConfigReader {
 public:
  static constexpr int kMaxIncludeDepth = 64;
  static constexpr int kMaxMacroNesting = 64;
  static constexpr int kMaxLineExpansions = 65536;
  static constexpr int64_t kMaxLineExpandedBytes = 1 << 20;

  // errorMode: errors and warnings are plain messages and an error ends the
  // process (gen_exit_hook(1)); otherwise they are error and warning
  // messages and reading goes on. wordTokens: tokens that start with a
  // letter, digit or '_' run over letters, digits, '_' and '/'. The shared
  // table and the hooks stay the caller's and may be null.
  ConfigReader(bool errorMode, bool wordTokens, MacroTable *sharedMacros, ConfigIoHooks *hooks);
  ~ConfigReader();
  ConfigReader(const ConfigReader &) = delete;
  ConfigReader &operator=(const ConfigReader &) = delete;

  // Opens the top-level file, silently; only once per reader.
  bool open(const char *path);

  // The next token, or null when the input is exhausted (or ended early).
  char *nextToken();
  // No token is left on the current line (its text and the macro texts
  // above it); never reads a line.
  bool atEndOfLine();
  // No token is left in the whole input; reads lines as needed.
  bool atEnd();
  // Drops the rest of the line and every macro text.
  void discardLine();
  // At the next token position, the input continues with exactly text:
  // consumed, true.
  bool matchText(const char *text);
  // 1 or 2 for the one that matches (a tried first), consumed; else 0.
  int matchEither(const char *a, const char *b);
  // Null when the input is exhausted or continues with the text (either
  // text); else nextToken().
  char *nextTokenUnless(const char *text);
  char *nextTokenUnlessEither(const char *a, const char *b);
  // From the next token position, the text up to the first occurrence of
  // the delimiter in the current text source, which stays in the input; the
  // rest of the source when the delimiter does not occur in it. Null when
  // the input is exhausted.
  char *readUntil(const char *delimiter);
  char *readUntilUnless(const char *delimiter, const char *text);
  // The rest of the current text source after blanks, in place (not
  // copied), consumed; null when the input is exhausted.
  const char *restOfLine();
  // The next token equals text; else reported, false.
  bool expectToken(const char *text);
  // The value of the next token when it starts with a digit (32 bits); else
  // reported, 0.
  uint32_t expectNumber();
  // The token, unquoted in place, when it is the last token returned and
  // starts with a double quote; else null.
  char *unquoteToken(char *token);

  // "\"file\", line N" for the file being read; "\"file\", At end of
  // source" with the top-level file once the input is exhausted; "" before
  // a file is open. Stored here until the next call.
  const char *location();
  // "location: error: message" and "location: warning: message".
  void error(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void warning(const char *format, ...) __attribute__((format(printf, 2, 3)));

  // The path of every file opened, in order.
  StringList *filesRead() { return filesOpened_; }
  // The macros the files defined (the preprocessor's own table).
  MacroTable *fileMacros();
  // The number of entries on the include stack.
  int32_t includeDepth() const;
  ut_simple_preprocessor_interface *preprocessor() { return preprocessor_; }

  // The reader wrote an error.
  bool hadErrors() const { return hadErrors_; }
  // The input ended before every file was read: an include or a file of an
  // include_many list failed to open or passed the depth bound, or an
  // include_many pattern or directory was unusable.
  bool endedEarly() const { return endedEarly_; }

  // ---- The steps, for the reader's own use and for tests -----------------

  IncludeFrame *openFile(const char *path, bool silent);
  // One logical line of the entry into the line buffer; the number of
  // physical lines it took, 0 at the end of the file.
  int readPhysicalLines(IncludeFrame *entry);
  // The next line to tokenise, handling directives and includes; false
  // when the input is exhausted or ends early.
  bool nextLine();
  // Leaves a finished file; the entry now on top, or null.
  IncludeFrame *nextFile();
  // Pushes an entry holding a copy of the list and opens its first file:
  // that file's entry, or null when it fails to open.
  IncludeFrame *pushFileList(StringList *list);
  // Moves to the next token; false when none is left (on this line only,
  // while held on the line).
  bool skipToToken();
  void pushText(const char *name, const char *position);
  void popText();
  // Expands the macro of that name (length bytes, -1: up to the NUL):
  // without expandInto its text becomes a text source to tokenise; with
  // it, the text goes into the token being built, identifiers and
  // references in it expanded too. False when the name is undefined or the
  // expansion is refused (recursion, bounds).
  bool expandMacro(TokenStore *output, const char *name, int length, bool expandInto, bool report);
  // The line being tokenised.
  const char *lineText() const;

 private:
  // Handles the include request of the directive just read; false for an
  // early end.
  bool include();
  bool includeMany(char *path);
  void endEarly() { endedEarly_ = true; }
  // One quoted token from the top source.
  void quotedToken(SavedToken *source);
  // True when pushing a macro text of that length would pass a bound
  // (reported once per line with report); otherwise counts it.
  bool macroBoundReached(const char *name, int length, int64_t textLength, bool report);
  // A text source of that name is on the stack.
  bool beingExpanded(const RcString &name) const;
  void report(bool isError, const char *format, va_list args);
  SavedToken *topSource() const { return sources_; }

  bool errorMode_;
  bool wordTokens_;
  bool heldOnLine_ = false;
  char *firstFile_ = nullptr;
  char *locationText_ = nullptr;
  StringList *filesOpened_;
  IncludeFrame *includes_ = nullptr;
  SavedToken *sources_ = nullptr;
  SavedToken *freeSources_ = nullptr;
  TextBuffer *line_;
  TokenStore tokens_;
  ut_simple_preprocessor_interface *preprocessor_;
  ConfigIoHooks *hooks_;

  char *lastToken_ = nullptr;
  bool exhausted_ = false;
  bool hadErrors_ = false;
  bool endedEarly_ = false;
  // Per line: macro texts pushed and their bytes, and whether a bound has
  // been reported.
  int lineExpansions_ = 0;
  int64_t lineExpandedBytes_ = 0;
  bool lineBoundReported_ = false;
  int macroNesting_ = 0;
};
