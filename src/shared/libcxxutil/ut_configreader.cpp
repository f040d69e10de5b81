// Configuration-file reader: include stack, logical lines, directives and
// includes, tokens and macro expansion, locations and messages.
#include "shared/libcxxutil/ut_configreader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dir.h"
#include "shared/gen_dir.h"
#include "shared/gen_mbcs.h"
#include "shared/gen_path.h"
#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/gen_asprintf.h"
#include "shared/libcxxutil/includeframe.h"
#include "shared/libcxxutil/macrotable.h"
#include "shared/libcxxutil/savedtoken.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/textbuffer.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "shared/libcxxutil/ut_scan.h"
#include "shared/libcxxutil/ut_simple_preprocessor.h"

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char *positionOf(const SavedToken *source) { return static_cast<const char *>(source->data); }
void setPosition(SavedToken *source, const char *position) { source->data = const_cast<char *>(position); }

// The end of an operator token: one character, or two for a doubled
// & | + - and for one of & | + - % * / ^ before '='; the doubling wins, so
// "++=" is "++" and then "=".
const char *operatorEnd(const char *p) {
  char c = p[0];
  if (std::strchr("&|+-", c) && p[1] == c) return p + 2;
  if (std::strchr("&|+-%*/^", c) && p[1] == '=') return p + 2;
  return p + 1;
}

// The full paths of the files in directory whose extension equals
// extension ('.' and what follows), ignoring letter case; every directory
// entry is passed over ("." and "..", CVS and .svn among them). False when
// the directory does not open or its listing fails part-way: the iterator
// opens the system's handle at its first read and releases it when a read
// fails, so a directory that cannot be read (wholly or in part) shows as a
// missing handle afterwards, not as a directory with fewer files.
bool listFilesWithExtension(const char *directory, const char *extension, StringList *out) {
  gen_dir d;
  if (!gen_opendir(&d, directory)) return false;
  gen_dir_filter_dirs(&d, 1, 1, 1);
  gen_dir_filter_files(&d, 0, extension);
  while (gen_readdir(&d)) out->append(d.entry_path);
  bool opened = d.find_handle != PLAT_DIR_NONE;
  gen_closedir(&d);
  return opened;
}

}  // namespace

// ---- Construction --------------------------------------------------------------

ConfigReader::ConfigReader(bool errorMode, bool wordTokens, MacroTable *sharedMacros, ConfigIoHooks *hooks)
    : errorMode_(errorMode),
      wordTokens_(wordTokens),
      filesOpened_(new StringList),
      line_(new TextBuffer),
      preprocessor_(ut_create_simple_preprocessor('%', sharedMacros, hooks)),
      hooks_(hooks) {}

ConfigReader::~ConfigReader() {
  gen_free_hook(firstFile_);
  gen_free_hook(locationText_);
  delete line_;
  delete includes_;  // the whole chain, every stream closed
  delete filesOpened_;
  delete sources_;
  delete freeSources_;
  delete preprocessor_;
}

MacroTable *ConfigReader::fileMacros() { return preprocessor_->macro_table(); }

int32_t ConfigReader::includeDepth() const {
  int32_t depth = 0;
  for (IncludeFrame *e = includes_; e; e = e->next) ++depth;
  return depth;
}

const char *ConfigReader::lineText() const { return line_->text(); }

// ---- Files -----------------------------------------------------------------------

bool ConfigReader::open(const char *path) {
  if (includes_ || firstFile_ || filesOpened_->count) return false;
  if (!openFile(path, true)) return false;
  firstFile_ = gen_strdup(path);
  return true;
}

IncludeFrame *ConfigReader::openFile(const char *path, bool silent) {
  FILE *stream = ConfigIoHooks::openFile(hooks_, path, "rt");
  if (!stream) {
    if (!silent) error("could not open \"%s\" ", path ? path : "");
    return nullptr;
  }
  filesOpened_->append(path);
  IncludeFrame *entry = new IncludeFrame(path, stream);
  entry->next = includes_;
  includes_ = entry;
  preprocessor_->set_macro("__DIR__", entry->directory ? entry->directory : "");
  return entry;
}

namespace {

// The stream is read a block at a time, and each line is taken from the
// block in runs between the bytes that need a decision (line ends and NUL).
constexpr int32_t kReadBlockBytes = 64 * 1024;

// Refills an entry's empty read-ahead block; false at the end of the stream
// or when it fails.
bool fillReadBlock(IncludeFrame *entry) {
  if (!entry->readBlock) entry->readBlock = static_cast<char *>(gen_calloc_hook(kReadBlockBytes, 1));
  size_t got = std::fread(entry->readBlock, 1, kReadBlockBytes, entry->stream);
  entry->readPos = 0;
  entry->readEnd = static_cast<int32_t>(got);
  return got > 0;
}

// Bytes that end a run: LF, CR and NUL.
inline bool endsRun(char c) { return c == '\n' || c == '\r' || c == '\0'; }

}  // namespace

int ConfigReader::readPhysicalLines(IncludeFrame *entry) {
  line_->erase(0, -1);
  if (!entry || !entry->stream) return 0;
  int lines = 0;
  for (;;) {
    if (entry->readPos == entry->readEnd && !fillReadBlock(entry)) break;
    const char *block = entry->readBlock;
    const char *p = block + entry->readPos;
    const char *end = block + entry->readEnd;
    const char *q = p;
    while (q < end && !endsRun(*q)) ++q;
    if (q > p) line_->append(p, static_cast<int>(q - p));
    if (q == end) {
      entry->readPos = entry->readEnd;
      continue;
    }
    const char ch = *q;
    entry->readPos = static_cast<int32_t>(q + 1 - block);
    if (ch == '\0') continue;  // NUL bytes are dropped
    if (ch == '\r') {
      // CR LF is one line end; so is a lone CR.
      if (entry->readPos == entry->readEnd) fillReadBlock(entry);
      if (entry->readPos < entry->readEnd && entry->readBlock[entry->readPos] == '\n') ++entry->readPos;
    }
    ++lines;
    if (line_->lastChar() == '\\') {
      line_->dropLast();
      continue;
    }
    return lines;
  }
  // A stream that fails is not a file that ended: what it held beyond the
  // failure would be lost without a word.
  if (std::ferror(entry->stream)) {
    std::clearerr(entry->stream);
    error("could not read \"%s\" ", entry->fileName ? entry->fileName : "");
  }
  if (lines == 0) return line_->length() > 0 ? 1 : 0;
  return lines;
}

IncludeFrame *ConfigReader::nextFile() {
  IncludeFrame *top = includes_;
  if (top && !top->pending) {
    includes_ = top->next;
    top->next = nullptr;
    delete top;
  }
  top = includes_;
  if (top && top->pending) {
    if (top->pending->count > 0) {
      // Taken off the list first, so that a caller who asks again after a
      // failure goes on with the next file rather than this one.
      RcString path = top->pending->head->text;
      top->pending->popFront();
      IncludeFrame *entry = openFile(path, false);
      if (!entry) endEarly();
      return entry;
    }
    includes_ = top->next;
    top->next = nullptr;
    delete top;
  }
  if (includes_)
    preprocessor_->set_macro("__DIR__", includes_->directory ? includes_->directory : "");
  else
    exhausted_ = true;
  return includes_;
}

IncludeFrame *ConfigReader::pushFileList(StringList *list) {
  IncludeFrame *entry = new IncludeFrame(nullptr, nullptr);
  entry->pending = StringList::clone(list);
  entry->next = includes_;
  includes_ = entry;
  return nextFile();
}

bool ConfigReader::includeMany(char *path) {
  char *directory = gen_dirname(path);
  const char *pattern = gen_basename(path);
  bool ok = false;
  if (!gen_strprefix(pattern, "*.")) {
    error("Unsupported format for include_quiln");
  } else {
    // A pattern without a directory part lists the current directory.
    StringList files;
    if (!listFilesWithExtension(directory ? directory : "", pattern + 1, &files)) {
      error("could not open directory \"%s\" ", directory ? directory : "");
    } else {
      files.sort(false, false, StringList::compareStrcmp);
      ok = files.count == 0 || pushFileList(&files) != nullptr;
    }
  }
  if (!ok) endEarly();
  gen_free_hook(directory);
  return ok;
}

bool ConfigReader::include() {
  IncludeFrame *top = includes_;
  char *path = gen_pathjoin(top->directory, preprocessor_->include_name());
  bool many = preprocessor_->include_many_requested();
  bool ok = true;
  if (!many && hooks_ && !ConfigIoHooks::allowInclude(hooks_, top->fileName, path, includeDepth())) {
    // Refused by the embedding program: skipped without a word.
  } else if (includeDepth() + (many ? 2 : 1) > kMaxIncludeDepth) {
    // A file that includes itself, directly or through others, would
    // otherwise be opened until opening fails.
    error("includes nested more than %d deep at \"%s\" ", kMaxIncludeDepth, path ? path : "");
    endEarly();
    ok = false;
  } else if (many) {
    ok = includeMany(path);
  } else if (!openFile(path, false)) {
    endEarly();
    ok = false;
  }
  gen_free_hook(path);
  return ok;
}

// ---- Lines -------------------------------------------------------------------------

bool ConfigReader::nextLine() {
  for (;;) {
    IncludeFrame *top = includes_;
    if (!top) {
      exhausted_ = true;
      return false;
    }
    top->currentLine = top->nextLine;
    int lines = readPhysicalLines(top);
    if (lines == 0) {
      if (!nextFile()) return false;
      continue;
    }
    top->nextLine += lines;

    const char *p = line_->text();
    while (*p && gen_iswhite(static_cast<unsigned char>(*p))) ++p;
    if (*p == '%') {
      preprocessor_->process_directive(p);
      if (!preprocessor_->is_skipping() && preprocessor_->include_requested() && !include()) return false;
      continue;
    }
    if (preprocessor_->is_skipping()) continue;

    int64_t length = line_->length();
    tokens_.clear(3 * length + 512);
    lastToken_ = nullptr;
    lineExpansions_ = 0;
    lineExpandedBytes_ = 0;
    lineBoundReported_ = false;
    pushText(nullptr, line_->text());
    return true;
  }
}

// ---- Text sources ------------------------------------------------------------------

void ConfigReader::pushText(const char *name, const char *position) {
  SavedToken *node = freeSources_;
  if (node) {
    freeSources_ = node->next;
  } else {
    node = new SavedToken;
  }
  if (name) {
    node->text = name;
    ++macroNesting_;
  } else {
    node->text.setNull();
  }
  setPosition(node, position);
  node->next = sources_;
  sources_ = node;
}

void ConfigReader::popText() {
  SavedToken *node = sources_;
  if (!node) return;
  sources_ = node->next;
  if (!node->text.isNull()) --macroNesting_;
  node->text.setNull();
  node->data = nullptr;
  node->next = freeSources_;
  freeSources_ = node;
}

void ConfigReader::discardLine() {
  while (sources_) popText();
}

// A reference outside quotes to a macro that expands without a word (it is
// defined, not being expanded already, and within the bounds) is expanded
// here already, so that a line whose rest is only such references, an empty
// macro's among them, counts as ended. Every other reference is a token of
// its own, which nextToken cuts and reports.
bool ConfigReader::skipToToken() {
  for (;;) {
    SavedToken *source = sources_;
    if (source) {
      const char *p = positionOf(source);
      while (isBlank(*p)) ++p;
      if (*p == '\0' || *p == '#') {
        popText();
        continue;
      }
      if (p[0] == '$' && p[1] == '{') {
        const char *close = std::strchr(p + 2, '}');
        if (close) {
          RcString key(p + 2, static_cast<int>(close - p - 2));
          const char *value = preprocessor_->lookup_macro_rc(key, false);
          int64_t length = value ? static_cast<int64_t>(std::strlen(value)) : 0;
          if (value && !beingExpanded(key) && !macroBoundReached(key.c_str(), key.length(), length, false)) {
            setPosition(source, close + 1);
            pushText(key.c_str(), value);
            continue;
          }
        }
      }
      setPosition(source, p);
      return true;
    }
    if (heldOnLine_) return false;
    if (!nextLine()) return false;
  }
}

bool ConfigReader::beingExpanded(const RcString &name) const {
  for (SavedToken *s = sources_; s; s = s->next)
    if (!s->text.isNull() && s->text == name) return true;
  return false;
}

// ---- Macros ---------------------------------------------------------------------------

bool ConfigReader::macroBoundReached(const char *name, int length, int64_t textLength, bool report) {
  const char *reason = nullptr;
  if (macroNesting_ >= kMaxMacroNesting)
    reason = "macro expansion nested too deeply for";
  else if (lineExpansions_ >= kMaxLineExpansions || lineExpandedBytes_ + textLength > kMaxLineExpandedBytes)
    reason = "macro expansion too large for";
  if (!reason) {
    ++lineExpansions_;
    lineExpandedBytes_ += textLength;
    return false;
  }
  if (report && !lineBoundReported_) {
    lineBoundReported_ = true;
    error("%s: \"%.*s\"", reason, length, name);
  }
  return true;
}

bool ConfigReader::expandMacro(TokenStore *output, const char *name, int length, bool expandInto, bool report) {
  if (!name) return false;
  RcString key = length < 0 ? RcString(name) : RcString(name, length);
  const char *value = preprocessor_->lookup_macro_rc(key, report);
  if (!value) return false;
  if (beingExpanded(key)) {
    error("macro recursion detected for: \"%s\"", key.c_str());
    return false;
  }
  if (macroBoundReached(key.c_str(), key.length(), static_cast<int64_t>(std::strlen(value)), true)) return false;
  pushText(key.c_str(), value);
  if (!expandInto || !output) return true;

  // Into the quoted token: names and references in the text are expanded
  // in turn, and characters that a quoted text writes escaped are written
  // escaped, so that unquoting gives the macro's characters back.
  const char *p = value;
  while (*p) {
    if (ut_is_ident_start(static_cast<unsigned char>(*p))) {
      const char *end = ut_scan_ident(p);
      if (!expandMacro(output, p, static_cast<int>(end - p), true, false)) output->append(p, end - p);
      p = end;
    } else if (ut_is_digit(static_cast<unsigned char>(*p))) {
      const char *end = ut_scan_number(p);
      if (end <= p) end = p + 1;
      output->append(p, end - p);
      p = end;
    } else if (p[0] == '$' && p[1] == '{' && std::strchr(p + 2, '}')) {
      const char *close = std::strchr(p + 2, '}');
      if (!expandMacro(output, p + 2, static_cast<int>(close - p - 2), true, false)) output->append(p, close + 1 - p);
      p = close + 1;
    } else {
      int letter = ut_escape_letter(static_cast<unsigned char>(*p));
      if (letter) {
        output->append('\\');
        output->append(static_cast<char>(letter));
      } else {
        output->append(*p);
      }
      ++p;
    }
  }
  popText();
  return true;
}

// ---- Tokens ------------------------------------------------------------------------------

void ConfigReader::quotedToken(SavedToken *source) {
  const char *p = positionOf(source);
  tokens_.append('"');
  ++p;
  while (*p) {
    if (*p == '"') {
      tokens_.append('"');
      ++p;
      break;
    }
    int width = gen_mblen(p);
    if (width >= 2) {
      size_t n = strnlen(p, static_cast<size_t>(width));
      tokens_.append(p, static_cast<int64_t>(n));
      p += n;
      continue;
    }
    if (*p == '\\' && p[1]) {
      tokens_.append(p, 2);
      p += 2;
      continue;
    }
    if (*p == '$' && p[1] == '{') {
      const char *close = std::strchr(p + 2, '}');
      if (close) {
        const char *name = p + 2;
        int length = static_cast<int>(close - name);
        if (!expandMacro(&tokens_, name, length, true, true)) tokens_.append(name, length);
        p = close + 1;
        continue;
      }
    }
    if (*p == '$' && ut_is_ident_start(static_cast<unsigned char>(p[1]))) {
      const char *end = ut_scan_ident(p + 1);
      if (!expandMacro(&tokens_, p + 1, static_cast<int>(end - p - 1), true, false)) tokens_.append(p, end - p);
      p = end;
      continue;
    }
    tokens_.append(*p);
    ++p;
  }
  setPosition(source, p);
}

char *ConfigReader::nextToken() {
  for (;;) {
    if (!skipToToken()) return nullptr;
    SavedToken *source = sources_;
    const char *p = positionOf(source);
    char c = *p;
    tokens_.begin();
    if (c == '"') {
      quotedToken(source);
      break;
    }
    if (c == '$' && p[1] == '{') {
      const char *close = std::strchr(p + 2, '}');
      if (!close) {
        tokens_.append('$');
        setPosition(source, p + 1);
        break;
      }
      setPosition(source, close + 1);
      // A defined macro's text becomes the source the next tokens come
      // from; an empty text simply disappears.
      if (expandMacro(nullptr, p + 2, static_cast<int>(close - p - 2), false, true)) continue;
      tokens_.append(p + 2, close - p - 2);
      break;
    }
    const char *end;
    if (wordTokens_ && (isAsciiLetter(c) || ut_is_digit(static_cast<unsigned char>(c)) || c == '_')) {
      end = ut_scan_word(p);
    } else if (ut_is_ident_start(static_cast<unsigned char>(c))) {
      end = ut_scan_ident(p);
    } else if (ut_is_digit(static_cast<unsigned char>(c))) {
      end = ut_scan_number(p);
    } else {
      end = operatorEnd(p);
    }
    if (end <= p) end = p + 1;
    tokens_.append(p, end - p);
    setPosition(source, end);
    break;
  }
  lastToken_ = tokens_.finish();
  return lastToken_;
}

bool ConfigReader::atEndOfLine() {
  heldOnLine_ = true;
  bool more = skipToToken();
  heldOnLine_ = false;
  return !more;
}

bool ConfigReader::atEnd() { return !skipToToken(); }

bool ConfigReader::matchText(const char *text) {
  if (!text || !skipToToken()) return false;
  const char *p = positionOf(sources_);
  size_t n = std::strlen(text);
  if (std::strncmp(p, text, n) != 0) return false;
  setPosition(sources_, p + n);
  return true;
}

int ConfigReader::matchEither(const char *a, const char *b) {
  if (matchText(a)) return 1;
  if (matchText(b)) return 2;
  return 0;
}

namespace {

bool continuesWith(const char *p, const char *text) {
  return text && std::strncmp(p, text, std::strlen(text)) == 0;
}

}  // namespace

char *ConfigReader::nextTokenUnless(const char *text) {
  if (!skipToToken() || continuesWith(positionOf(sources_), text)) return nullptr;
  return nextToken();
}

char *ConfigReader::nextTokenUnlessEither(const char *a, const char *b) {
  if (!skipToToken()) return nullptr;
  const char *p = positionOf(sources_);
  if (continuesWith(p, a) || continuesWith(p, b)) return nullptr;
  return nextToken();
}

char *ConfigReader::readUntil(const char *delimiter) {
  if (!skipToToken()) return nullptr;
  SavedToken *source = sources_;
  const char *p = positionOf(source);
  const char *hit = delimiter ? std::strstr(p, delimiter) : nullptr;
  const char *end = hit ? hit : p + std::strlen(p);
  tokens_.begin();
  tokens_.append(p, end - p);
  setPosition(source, end);
  lastToken_ = tokens_.finish();
  return lastToken_;
}

char *ConfigReader::readUntilUnless(const char *delimiter, const char *text) {
  if (!skipToToken() || continuesWith(positionOf(sources_), text)) return nullptr;
  return readUntil(delimiter);
}

const char *ConfigReader::restOfLine() {
  if (!skipToToken()) return nullptr;
  const char *p = positionOf(sources_);
  setPosition(sources_, p + std::strlen(p));
  return p;
}

bool ConfigReader::expectToken(const char *text) {
  char *token = nextToken();
  if (token && text && std::strcmp(token, text) == 0) return true;
  error("expected \"%s\", got \"%s\"", text ? text : "", token ? token : "");
  return false;
}

uint32_t ConfigReader::expectNumber() {
  char *token = nextToken();
  if (token && ut_is_digit(static_cast<unsigned char>(token[0])))
    return static_cast<uint32_t>(ut_parse_number(token, nullptr));
  error("expected a number, got \"%s\"", token ? token : "");
  return 0;
}

char *ConfigReader::unquoteToken(char *token) {
  if (!token || token != lastToken_ || token[0] != '"') return nullptr;
  return ut_unquote(token, token);
}

// ---- Messages ---------------------------------------------------------------------------

const char *ConfigReader::location() {
  gen_free_hook(locationText_);
  // A list entry names no file; the file that holds the directive does.
  IncludeFrame *entry = includes_;
  while (entry && !entry->fileName) entry = entry->next;
  if (entry)
    locationText_ = gen_asprintf("\"%s\", line %d", entry->fileName, entry->currentLine);
  else if (exhausted_ && firstFile_)
    locationText_ = gen_asprintf("\"%s\", At end of source", firstFile_);
  else
    locationText_ = gen_strdup("");
  return locationText_;
}

void ConfigReader::report(bool isError, const char *format, va_list args) {
  char *message = format ? gen_vasprintf(format, args) : gen_strdup("");
  const char *where = location();
  if (errorMode_ && isError)
    gen_message("%s: error: %s", where, message);
  else if (errorMode_)
    gen_message("%s: warning: %s", where, message);
  else if (isError)
    gen_error("%s: error: %s", where, message);
  else
    gen_warning("%s: warning: %s", where, message);
  gen_free_hook(message);
  if (isError) {
    hadErrors_ = true;
    if (errorMode_) gen_exit_hook(1);
  }
}

void ConfigReader::error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(true, format, args);
  va_end(args);
}

void ConfigReader::warning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(false, format, args);
  va_end(args);
}
