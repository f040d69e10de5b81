// Object database: configuration text into the tree. The reader supplies the
// tokens (lines, comments, includes, macros, directives); this file knows the
// statements: dotted paths, blocks, "=" and "+=" with strings, scalars and
// lists, and the parse errors, each of which ends the parse of its file.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "shared/gen_number.h"
#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/gen_asprintf.h"
#include "shared/libcxxutil/macrotable.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "shared/libcxxutil/ut_configreader.h"
#include "shared/libcxxutil/ut_scan.h"

namespace {

// The reader's tokens last only until it reads the next line, and a value may
// stand on a later line than its name: the name is held here until the
// statement is complete. Short names need no allocation.
class HeldName {
 public:
  HeldName() = default;
  ~HeldName() {
    if (heap_) gen_free_hook(heap_);
  }
  HeldName(const HeldName &) = delete;
  HeldName &operator=(const HeldName &) = delete;

  const char *hold(const char *name) {
    size_t size = std::strlen(name) + 1;
    if (size <= sizeof local_) {
      std::memcpy(local_, name, size);
      return local_;
    }
    if (size > capacity_) {
      heap_ = static_cast<char *>(gen_realloc_hook(heap_, static_cast<int64_t>(size)));
      capacity_ = size;
    }
    std::memcpy(heap_, name, size);
    return heap_;
  }

 private:
  char local_[128];
  char *heap_ = nullptr;
  size_t capacity_ = 0;
};

bool isText(const char *token, const char *text) { return std::strcmp(token, text) == 0; }

// The boolean words, recognised by their first letter ignoring case: 0 or 1,
// or -1 when the token is no such word (it is then read as a number).
int booleanWord(const char *token) {
  switch (token[0] | 0x20) {
    case 'f': return gen_strcasecmp(token, "false") == 0 ? 0 : -1;
    case 'n': return gen_strncasecmp(token, "no", 2) == 0 ? 0 : -1;
    case 'o':
      if (gen_strncasecmp(token, "on", 2) == 0) return 1;
      return gen_strncasecmp(token, "off", 3) == 0 ? 0 : -1;
    case 't': return gen_strncasecmp(token, "true", 4) == 0 ? 1 : -1;
    case 'y': return gen_strncasecmp(token, "yes", 3) == 0 ? 1 : -1;
    default: return -1;
  }
}

// Makes the reader the database's current one while a parse runs, so that
// parse errors name its location.
class CurrentReader {
 public:
  CurrentReader(ConfigReader *&slot, ConfigReader *reader) : slot_(slot), saved_(slot) { slot = reader; }
  ~CurrentReader() { slot_ = saved_; }
  CurrentReader(const CurrentReader &) = delete;
  CurrentReader &operator=(const CurrentReader &) = delete;

 private:
  ConfigReader *&slot_;
  ConfigReader *saved_;
};

}  // namespace

bool ConfigDatabase::parseConfigFile(const char *path) { return parseFileInto(path, this); }

bool ConfigDatabase::parseFileInto(const char *path, ConfigNode *node) {
  if (!ConfigIoHooks::allowInclude(hooks_, nullptr, path, 0)) return true;
  if (!node) node = this;

  ConfigReader *reader = new ConfigReader(false, true, macros_, hooks_);
  bool ok = false;
  {
    CurrentReader current(reader_, reader);
    if (!reader->open(path)) {
      openFailed_ = true;
      delete reader;
      return false;
    }
    ok = parseStatements(reader, node);
    // An include that failed to open (or an unusable include_many) ends the
    // reader's input early: the parser saw an ordinary end, but the rest of
    // the file was never read, so the file does not count as read.
    if (reader->endedEarly()) ok = false;
    if (reader->hadErrors()) readError_ = true;
    filesRead_->appendAll(reader->filesRead());
    if (exportMacros_) macros_->mergeFrom(reader->fileMacros());
  }
  delete reader;
  return ok;
}

void ConfigDatabase::parseError(const char *format, ...) {
  char *message = nullptr;
  if (format) {
    va_list args;
    va_start(args, format);
    message = gen_vasprintf(format, args);
    va_end(args);
  }
  const char *where = reader_ ? reader_->location() : "";
  gen_error("%s: parse error: %s", where, message ? message : "");
  if (message) gen_free_hook(message);
  parseError_ = true;
}

bool ConfigDatabase::parseStatements(ConfigReader *reader, ConfigNode *start) {
  if (!reader || !start) return false;
  CurrentReader current(reader_, reader);
  // A dotted path moves the target for the rest of its line; blocks move
  // both.
  ConfigNode *block = start;
  ConfigNode *target = start;
  HeldName held;
  for (;;) {
    if (reader->atEndOfLine()) target = block;
    char *token = reader->nextToken();
    if (!token) break;
    if (isText(token, ";")) continue;
    if (token[0] == '\0') {
      parseError("%s", "");
      return false;
    }

    const char *name = "";
    const char *op = token;
    if (ut_is_name_start(static_cast<unsigned char>(token[0]))) {
      reader->unquoteToken(token);
      name = token;
      // The operator is the next token on the same line; tokens of one
      // line stay where they are, so the name is still valid after it.
      op = reader->atEndOfLine() ? nullptr : reader->nextToken();
      if (!op) {
        parseError("unexpected end of line");
        return false;
      }
    }

    switch (op[0]) {
      case '.':
        target = target->findOrAddChild(name);
        target->clearFlags(kOpenBlock);
        break;
      case '{':
        target = target->findOrAddChild(name);
        target->setFlags(kOpenBlock);
        block = target;
        break;
      case '}': {
        // The node the parse started in is the top: a "}" there closes
        // nothing the file opened, whatever lies above it.
        if (block == start) {
          parseError("unexpected '}'");
          return false;
        }
        block->clearFlags(kOpenBlock);
        ConfigNode *up = block->getParent();
        while (up && up != start && !(up->flags() & kOpenBlock)) up = up->getParent();
        block = target = up ? up : start;
        break;
      }
      case '=':
        if (!parseAttributeValue(reader, target, held.hold(name), false)) return false;
        break;
      case '+':
        if (op[1] == '=') {
          if (!parseAttributeValue(reader, target, held.hold(name), true)) return false;
          break;
        }
        [[fallthrough]];
      default:
        // The operator's first two characters, or the one it has.
        parseError("unknown operator sequence \"%.2s\" ", op);
        return false;
    }
  }
  if (!(start->flags() & kOpenBlock) && (block->flags() & kOpenBlock)) {
    parseError("expected '}'");
    return false;
  }
  return true;
}

bool ConfigDatabase::parseAttributeValue(ConfigReader *reader, ConfigNode *node, const char *name, bool append) {
  if (!reader || !node) return false;
  CurrentReader current(reader_, reader);
  char *token = reader->nextToken();
  if (!name || !*name) {
    parseError("empty attribute name");
    return false;
  }
  if (!token) {
    parseError("empty attribute value");
    return false;
  }

  if (token[0] == '"' || flatFormat_) {
    reader->unquoteToken(token);
    if (append)
      node->appendStringAttr(name, token);
    else
      node->setStringAttr(name, token);
    return true;
  }

  if (isText(token, "{")) {
    if (reader->atEndOfLine()) {
      parseError("unexpected end of line");
      return false;
    }
    char *element = reader->nextToken();
    if (!element) {
      parseError("unexpected end of line");
      return false;
    }
    const bool integers = integerLists_ && element[0] != '"';
    for (bool first = true;; first = false) {
      const bool set = first && !append;
      if (integers) {
        bool negative = false;
        if (isText(element, "-")) {
          negative = true;
          element = reader->nextToken();
        }
        char *end = element;
        uint32_t value = element ? gen_strtoul(element, &end, 0) : 0;
        if (!element || end == element) {
          parseError(first ? "expected an integer or string" : "expected an integer");
          return false;
        }
        if (negative) value = 0u - value;
        const int32_t item = static_cast<int32_t>(value);
        if (set)
          node->setIntListAttr(name, item);
        else
          node->appendIntListAttr(name, item);
      } else {
        if (element[0] != '"') {
          parseError("expected a string");
          return false;
        }
        reader->unquoteToken(element);
        if (set)
          node->setStringListAttr(name, element);
        else
          node->appendStringListAttr(name, element);
      }
      if (!reader->matchText(",")) break;
      element = reader->atEndOfLine() ? nullptr : reader->nextToken();
      if (!element) {
        parseError("unexpected end of line");
        return false;
      }
    }
    if (!reader->matchText("}")) {
      parseError("expected '}'");
      return false;
    }
    return true;
  }

  // A scalar: a boolean word, or a number that may follow a "-".
  const int word = booleanWord(token);
  if (word >= 0) {
    if (append)
      node->addIntAttr(name, word);
    else
      node->setIntAttr(name, word);
    return true;
  }
  const bool negative = isText(token, "-");
  const char *number = token;
  if (negative) {
    number = reader->atEndOfLine() ? nullptr : reader->nextToken();
    if (!number) {
      parseError("unexpected end of line");
      return false;
    }
  }
  // Both widths: the 32-bit conversion saturates at 0xFFFFFFFF, so the two
  // differ exactly when the number needs more than 32 bits.
  uint32_t value32 = gen_strtoul(number, nullptr, 0);
  char *end = nullptr;
  uint64_t value64 = gen_strtoull(number, &end, 0);
  if (end == number) {
    parseError("%s", "");
    return false;
  }
  if (sizeSuffixes_) {
    if (*end == 'K' || *end == 'k') {
      value32 *= 1024u;
      value64 *= 1024u;
    } else if (*end == 'M' || *end == 'm') {
      value32 *= 1048576u;
      value64 *= 1048576u;
    }
  }
  bool wide = value64 != static_cast<uint64_t>(value32);
  if (negative) {
    // From 2147483649 on, the negated number has no 32-bit form; it is kept
    // whole rather than wrapped into a small positive one.
    if (!wide && value32 > 0x80000000u) wide = true;
    value32 = 0u - value32;
    value64 = 0u - value64;
  }
  if (wide) {
    const int64_t value = static_cast<int64_t>(value64);
    if (append)
      node->addInt64Attr(name, value);
    else
      node->setInt64Attr(name, value);
  } else {
    const int32_t value = static_cast<int32_t>(value32);
    if (append)
      node->addIntAttr(name, value);
    else
      node->setIntAttr(name, value);
  }
  return true;
}
