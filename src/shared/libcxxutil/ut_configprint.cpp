// Object database: the tree as configuration text. Block form writes nested
// blocks that the parser reads back into the same nodes and rows; flat form
// writes one path=value line per scalar row.
//
// The walk keeps its own stack, so a tree of any depth is written without
// deep recursion.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "shared/gen_encode.h"
#include "shared/gen_format.h"
#include "shared/gen_mbcs.h"
#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "shared/libcxxutil/ut_scan.h"

namespace {

// A quoted text with a backslash put before every '$', which would otherwise
// start a macro reference when the text is read back; the reader turns "\$"
// into '$' again. Takes the quoted text, gives a new one (gen_free).
char *escapeDollars(char *quoted) {
  int64_t dollars = 0;
  for (const char *p = quoted; *p;) {
    int n = gen_mblen(p);
    if (n >= 2) {
      p += strnlen(p, static_cast<size_t>(n));
      continue;
    }
    if (*p == '$') ++dollars;
    ++p;
  }
  if (dollars == 0) return quoted;
  const size_t length = std::strlen(quoted);
  char *result = static_cast<char *>(gen_calloc_hook(length + static_cast<uint64_t>(dollars) + 1, 1));
  char *out = result;
  for (const char *p = quoted; *p;) {
    int n = gen_mblen(p);
    if (n >= 2) {
      size_t width = strnlen(p, static_cast<size_t>(n));
      std::memcpy(out, p, width);
      out += width;
      p += width;
      continue;
    }
    if (*p == '$') *out++ = '\\';
    *out++ = *p++;
  }
  *out = '\0';
  gen_free_hook(quoted);
  return result;
}

bool isPlainName(const char *name) {
  for (const char *p = name; *p; ++p)
    if (!gen_isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
  return true;
}

void put(FILE *stream, const char *text) { std::fputs(text, stream); }

// A text as a block-form value: quoted with every escape the reader knows.
void putQuoted(FILE *stream, const char *text) {
  if (!text) {
    put(stream, "\"\"");
    return;
  }
  char *quoted = escapeDollars(ut_quote(text));
  put(stream, quoted);
  gen_free_hook(quoted);
}

void putInt32(FILE *stream, int32_t value) {
  char text[16];
  gen_snprintf(text, sizeof text, "%d", value);
  put(stream, text);
}

void putInt64(FILE *stream, int64_t value) {
  char text[24];
  gen_snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  put(stream, text);
}

// A growable text: the indent (block form) or the path (flat form) of the
// node being written, and the lengths it had on the way down.
class PrintState {
 public:
  PrintState(FILE *stream, bool flat, const ConfigIoHooks *hooks) : stream_(stream), flat_(flat), hooks_(hooks) {}
  ~PrintState() {
    if (text_) gen_free_hook(text_);
    if (lengths_) gen_free_hook(lengths_);
  }
  PrintState(const PrintState &) = delete;
  PrintState &operator=(const PrintState &) = delete;

  void assign(const char *text) {
    length_ = 0;
    append(text, std::strlen(text));
  }
  void push() {
    if (depth_ == lengthCapacity_) {
      lengthCapacity_ = lengthCapacity_ ? lengthCapacity_ * 2 : 16;
      lengths_ =
          static_cast<size_t *>(gen_realloc_hook(lengths_, static_cast<int64_t>(lengthCapacity_ * sizeof(size_t))));
    }
    lengths_[depth_++] = length_;
  }
  // Back to the length of the last push.
  void pop() { truncate(lengths_[--depth_]); }

  // The node's first part: the hook, its header line in block form, its
  // rows. The text holds the node's prefix before and its inner indent or
  // path after.
  void enter(const ConfigNode *node, bool hasPrefix) {
    ConfigIoHooks::beforeWrite(hooks_, stream_, hasPrefix ? text() : nullptr, flat_);
    if (flat_) {
      const char *name = node->getName();
      if (length_ > 0 && *name) append(".", 1);
      append(name, std::strlen(name));
      putFlatRows(node);
      return;
    }
    if (hasPrefix) {
      put(stream_, text());
      putName(node->getName());
      put(stream_, " {\n");
      append("    ", 4);
    }
    putBlockRows(node);
  }
  // The node's last part: its closing line in block form. The text must
  // hold the node's own prefix again.
  void leave(bool hasPrefix) {
    if (flat_ || !hasPrefix) return;
    put(stream_, text());
    put(stream_, "}\n");
  }

 private:
  const char *text() const { return text_ ? text_ : ""; }
  void append(const char *s, size_t n) {
    if (length_ + n + 1 > capacity_) {
      size_t fresh = capacity_ ? capacity_ * 2 : 64;
      while (fresh < length_ + n + 1) fresh *= 2;
      text_ = static_cast<char *>(gen_realloc_hook(text_, static_cast<int64_t>(fresh)));
      capacity_ = fresh;
    }
    std::memcpy(text_ + length_, s, n);
    length_ += n;
    text_[length_] = '\0';
  }
  void truncate(size_t length) {
    length_ = length;
    if (text_) text_[length_] = '\0';
  }

  void putName(const char *name) {
    if (isPlainName(name)) {
      put(stream_, name);
      return;
    }
    char *quoted = ConfigDatabase::quoteNameIfNeeded(name);
    put(stream_, quoted);
    gen_free_hook(quoted);
  }

  void putBlockRows(const ConfigNode *node) {
    for (const ConfigAttribute *row = node->firstAttribute(); row; row = node->nextAttribute(row)) {
      put(stream_, text());
      putName(row->name ? row->name : "");
      put(stream_, " = ");
      switch (row->kind) {
        case ConfigAttributeKind::Str: putQuoted(stream_, row->value.text); break;
        case ConfigAttributeKind::Int32: putInt32(stream_, row->int32()); break;
        case ConfigAttributeKind::Int64: putInt64(stream_, row->value.int64); break;
        case ConfigAttributeKind::StrList:
          put(stream_, "{ ");
          for (const ConfigStringItem *item = row->value.strings; item; item = item->next) {
            if (item != row->value.strings) put(stream_, ", ");
            putQuoted(stream_, item->text);
          }
          put(stream_, " }");
          break;
        case ConfigAttributeKind::Int32List:
          put(stream_, "{ ");
          for (const ConfigIntItem *item = row->value.ints; item; item = item->next) {
            if (item != row->value.ints) put(stream_, ", ");
            putInt32(stream_, item->value);
          }
          put(stream_, " }");
          break;
        default: put(stream_, "..."); break;
      }
      put(stream_, "\n");
    }
  }

  void putFlatRows(const ConfigNode *node) {
    for (const ConfigAttribute *row = node->firstAttribute(); row; row = node->nextAttribute(row)) {
      if (length_ > 0) {
        put(stream_, text());
        put(stream_, ".");
      }
      put(stream_, row->name ? row->name : "");
      put(stream_, "=");
      switch (row->kind) {
        case ConfigAttributeKind::Str:
          if (row->value.text) {
            char *quoted = escapeDollars(gen_double_quote(row->value.text));
            put(stream_, quoted);
            gen_free_hook(quoted);
          } else {
            put(stream_, "\"\"");
          }
          break;
        case ConfigAttributeKind::Int32: putInt32(stream_, row->int32()); break;
        case ConfigAttributeKind::Int64: putInt64(stream_, row->value.int64); break;
        default: put(stream_, "..."); break;
      }
      put(stream_, "\n");
    }
  }

  FILE *stream_;
  bool flat_;
  const ConfigIoHooks *hooks_;
  char *text_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
  size_t *lengths_ = nullptr;
  size_t depth_ = 0;
  size_t lengthCapacity_ = 0;
};

}  // namespace

char *ConfigDatabase::quoteNameIfNeeded(const char *name) {
  if (!name) return gen_strdup("");
  if (isPlainName(name)) return gen_strdup(name);
  // The value quoting: what gen_double_quote escapes, and the control
  // characters too, so that no name breaks its line.
  return escapeDollars(ut_quote(name));
}

void ConfigDatabase::printConfigNode(const ConfigNode *node, FILE *stream, const char *prefix, bool flat,
                                     const ConfigIoHooks *hooks) {
  if (!node || !stream) return;
  PrintState state(stream, flat, hooks);
  state.assign(prefix ? prefix : "");
  const bool startHasPrefix = prefix != nullptr;

  state.push();
  state.enter(node, startHasPrefix);
  const ConfigNode *current = node;
  for (;;) {
    if (const ConfigNode *child = current->firstChild(false)) {
      state.push();
      state.enter(child, true);
      current = child;
      continue;
    }
    // current has no children left to write: close it, then go on with the
    // next sibling of it or of the nearest ancestor that has one.
    for (;;) {
      state.pop();
      state.leave(current == node ? startHasPrefix : true);
      if (current == node) return;
      if (const ConfigNode *sibling = current->nextSibling(false)) {
        state.push();
        state.enter(sibling, true);
        current = sibling;
        break;
      }
      current = current->getParent();
    }
  }
}

bool ConfigDatabase::print(FILE *stream) const {
  if (!stream) return false;
  printConfigNode(this, stream, nullptr, flatFormat_, hooks_);
  return !std::ferror(stream);
}

bool ConfigDatabase::writeConfigFile(const char *path) const {
  FILE *stream = ConfigIoHooks::openFile(hooks_, path, "wt");
  if (!stream) return false;
  bool ok = print(stream);
  if (std::fclose(stream) != 0) ok = false;
  if (!ok) gen_error("failed when writing %s", path);
  return ok;
}
