// Fuzz target: the object database's node code. A configuration text is
// parsed into a database, then a script of node operations walks and edits
// the tree: lookups, additions, replacements and removals of children,
// reordering and sorting, copies and clones (a node into its own subtree
// too), attribute rows of every kind through every getter and setter, the
// path getters, paths, merges, macros from rows, re-parsing into a node and
// printing in both forms, and reading what was printed back.
//
// Input: the text, the byte 0x01, the script. Each script operation is two
// bytes: the operation and its argument, which picks names, texts, numbers
// and flags. Names come from a small vocabulary and from the tree itself
// (the cursor's children and rows), so that operations meet what exists.
//
// After every operation the whole tree must hold together: each child's
// parent is the node that lists it, the child count is the length of the
// list, the index finds only children of the node under their own name,
// and every row has a name and reads back as its kind. The tree is kept
// below a size at which copies would only measure the allocator.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dir.h"
#include "shared/gen_path.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/macrotable.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "support/fuzz_support.h"

namespace {

std::string g_text;
FILE *g_sink = nullptr;

constexpr int kMaxNodes = 400;
constexpr uint32_t kMaxRows = 32;

const char *const kNames[] = {"a", "b", "c", "", "x.y", "A", "node", "list", "n1", "key"};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];
const char *const kTexts[] = {"",     "yes",  " on", "0x10", "-1",  "4294967295", "C:dir", "a b",
                              "\"q\"", "true", "0",   "12k",  "2e", "18446744073709551615", "\\\\x", nullptr};
constexpr int kTextCount = sizeof kTexts / sizeof kTexts[0];
const int64_t kNumbers[] = {0, 1, -1, 0x7fffffff, INT32_MIN, INT64_MAX, INT64_MIN, 0xffffffffll, 42, 1ll << 40};
constexpr int kNumberCount = sizeof kNumbers / sizeof kNumbers[0];

using fuzzsupport::check;
using fuzzsupport::insideScratch;

// Every file of the scratch directory reads as the input's text.
FILE *openFromInput(void *, const char *path, const char *mode) {
  if (!insideScratch(path) || (mode && mode[0] != 'r')) return nullptr;
  FILE *f = std::tmpfile();
  if (!f) return nullptr;
  std::fwrite(g_text.data(), 1, g_text.size(), f);
  std::rewind(f);
  return f;
}

void touch(const char *p) {
  if (!p) return;
  volatile unsigned sum = 0;
  for (; *p; ++p) sum = sum + static_cast<unsigned char>(*p);
}

// Visits the subtree without recursion: each node once, depth first.
template <typename Visit>
void walk(ConfigNode *top, Visit visit) {
  std::vector<ConfigNode *> stack{top};
  while (!stack.empty()) {
    ConfigNode *n = stack.back();
    stack.pop_back();
    visit(n);
    for (ConfigNode *c = n->firstChild(false); c; c = c->nextSibling(false)) stack.push_back(c);
  }
}

int nodeCount(ConfigNode *top) {
  int n = 0;
  walk(top, [&](ConfigNode *) { ++n; });
  return n;
}

void checkRows(const ConfigNode *n) {
  uint32_t rows = 0;
  for (ConfigAttribute *r = n->firstAttribute(); r; r = n->nextAttribute(r)) {
    ++rows;
    check(ConfigNode::attributeName(r) != nullptr);
    switch (ConfigNode::attributeKind(r)) {
      case ConfigAttributeKind::Str: touch(ConfigNode::attributeString(r)); break;
      case ConfigAttributeKind::StrList:
        for (ConfigStringItem *i = r->value.strings; i; i = i->next) {
          touch(i->text);
          if (!i->next) check(r->last == i);
        }
        break;
      case ConfigAttributeKind::Int32List:
        for (ConfigIntItem *i = r->value.ints; i; i = i->next)
          if (!i->next) check(r->last == i);
        break;
      case ConfigAttributeKind::Int32:
      case ConfigAttributeKind::Int64: break;
      default: check(false);
    }
    // The lookup is linear: the first rows only, so that a check stays cheap.
    if (rows <= 4) check(n->findAttribute(r->name) != nullptr || !r->name[0]);
  }
  check(rows == n->attributeCount());
}

void checkTree(ConfigNode *top) {
  walk(top, [](ConfigNode *n) {
    int32_t count = 0, visible = 0;
    for (ConfigNode *c = n->firstChild(false); c; c = c->nextSibling(false)) {
      ++count;
      if (!(c->flags() & ConfigNode::kHidden)) ++visible;
      check(c->getParent() == n);
      check(c->getName() != nullptr);
      if (ConfigNode *found = n->findChild(c->getName())) {
        check(found->getParent() == n && std::strcmp(found->getName(), c->getName()) == 0);
      }
    }
    check(count == n->childCount(false) && visible == n->childCount(true));
    checkRows(n);
  });
}

// The cursor's script state.
struct Script {
  ConfigDatabase *db;
  ConfigNode *cur;
  ConfigNode *held = nullptr;  // a clone or a removed child, owned here
  const uint8_t *p;
  const uint8_t *end;

  uint8_t next() { return p < end ? *p++ : 0; }

  ConfigNode *nthChild(uint8_t k) const {
    int32_t n = cur->childCount(false);
    if (n == 0) return nullptr;
    int32_t want = k % n;
    ConfigNode *c = cur->firstChild(false);
    while (want-- > 0 && c) c = c->nextSibling(false);
    return c;
  }
  const char *nthRowName(uint8_t k) const {
    uint32_t n = cur->attributeCount();
    if (n == 0) return kNames[k % kNameCount];
    ConfigAttribute *r = cur->firstAttribute();
    for (uint32_t i = k % n; i > 0 && r; --i) r = cur->nextAttribute(r);
    return r ? r->name : nullptr;
  }
  // A name: from the vocabulary, a child's or a row's.
  const char *name(uint8_t k) const {
    switch (k & 3) {
      case 0:
      case 1: return kNames[(k >> 2) % kNameCount];
      case 2: {
        ConfigNode *c = nthChild(k >> 2);
        return c ? c->getName() : kNames[(k >> 2) % kNameCount];
      }
      default: return nthRowName(k >> 2);
    }
  }
  const char *text(uint8_t k) const { return kTexts[k % kTextCount]; }
  int64_t number(uint8_t k) const { return kNumbers[k % kNumberCount]; }
  void drop() {
    delete held;
    held = nullptr;
  }
  // A source node for copies and merges: the held one, a child, the cursor
  // itself or the root (the cursor may lie inside it).
  ConfigNode *source(uint8_t k) const {
    switch (k % 4) {
      case 0: return held;
      case 1: return nthChild(k >> 2);
      case 2: return cur;
      default: return db;
    }
  }
  bool roomFor(const ConfigNode *n) const {
    if (!n) return false;
    return nodeCount(db) + nodeCount(const_cast<ConfigNode *>(n)) <= kMaxNodes;
  }
};

// The operation running, for a debugger looking at a finding.
volatile int g_operation = -1;

void runOperation(Script &s, uint8_t op, uint8_t k) {
  ConfigNode *cur = s.cur;
  g_operation = op % 44;
  switch (op % 44) {
    case 0:
      if (ConfigNode *c = s.nthChild(k)) s.cur = c;
      break;
    case 1:
      if (cur->getParent()) s.cur = cur->getParent();
      break;
    case 2: s.cur = s.db; break;
    case 3: {
      const char *n = s.name(k);
      ConfigNode *c = cur->findChild(n);
      if (!n || !*n) check(c == nullptr);
      if (c) {
        check(c->getParent() == cur && std::strcmp(c->getName(), n) == 0);
        s.cur = c;
      }
      break;
    }
    case 4: {
      const char *a = s.name(k), *b = s.name(s.next());
      ConfigNode *two = cur->findChild(a, b);
      ConfigNode *three = cur->findChild(a, b, s.name(s.next()));
      if (two) check(two->getParent() && two->getParent()->getParent() == cur);
      if (three) check(two && three->getParent() == two);
      break;
    }
    case 5:
      if (nodeCount(s.db) < kMaxNodes) {
        const char *n = s.name(k);
        std::string copy = n ? n : "";
        ConfigNode *c = cur->addChild(n);
        check(c->getParent() == cur && copy == c->getName());
        if (!copy.empty()) check(cur->findChild(copy.c_str()) == c);
        if (k & 0x80) s.cur = c;
      }
      break;
    case 6:
      if (nodeCount(s.db) < kMaxNodes) {
        ConfigNode *c = cur->findOrAddChild(s.name(k));
        check(c && c->getParent() == cur);
      }
      break;
    case 7: {
      // The cursor is never inside what goes.
      std::string n = s.name(k) ? s.name(k) : "";
      ConfigNode *c = cur->replaceChild(n.c_str());
      check(c && c->getParent() == cur && c->childCount(false) == 0 && c->attributeCount() == 0);
      break;
    }
    case 8: {
      ConfigNode *c = s.nthChild(k);
      if (!c) break;
      int32_t before = cur->childCount(false);
      ConfigNode *back = cur->removeChild(c, k & 1);
      check(cur->childCount(false) == before - 1);
      if (k & 1) {
        check(back == nullptr);
      } else {
        check(back == c);
        s.drop();
        s.held = back;
      }
      break;
    }
    case 9: {
      std::string n = s.name(k) ? s.name(k) : "";
      ConfigNode *back = cur->removeChildNamed(n.c_str(), !(k & 1));
      if (back) {
        s.drop();
        s.held = back;
      }
      break;
    }
    case 10: {
      std::string n = s.name(k) ? s.name(k) : "";
      int32_t before = cur->childCount(false);
      cur->moveChildrenToFront(n.c_str());
      check(cur->childCount(false) == before);
      break;
    }
    case 11: {
      const char *key1 = (k & 1) ? s.name(s.next()) : nullptr;
      const char *key2 = (k & 2) ? s.name(s.next()) : nullptr;
      std::string a = key1 ? key1 : "", b = key2 ? key2 : "";
      cur->sortChildren(key1 ? a.c_str() : nullptr, key2 ? b.c_str() : nullptr, k & 4, k & 8);
      break;
    }
    case 12: {
      int32_t before = cur->childCount(false);
      cur->sortChildrenByName();
      check(cur->childCount(false) == before);
      const char *last = nullptr;
      for (ConfigNode *c = cur->firstChild(false); c; c = c->nextSibling(false)) {
        if (last) check(std::strcmp(last, c->getName()) <= 0);
        last = c->getName();
      }
      break;
    }
    case 13:
      if (s.roomFor(cur)) {
        ConfigNode *copy = cur->clone();
        check(copy && copy->getParent() == nullptr && nodeCount(copy) == nodeCount(cur));
        check(std::strcmp(copy->getName(), cur->getName()) == 0 && copy->attributeCount() <= cur->attributeCount());
        s.drop();
        s.held = copy;
      }
      break;
    case 14: {
      ConfigNode *from = s.source(k);
      if (!s.roomFor(from)) break;
      int expect = (k & 0x10) ? nodeCount(from) : 1;
      const char *newName = (k & 0x20) ? s.name(s.next()) : nullptr;
      std::string n = newName ? newName : "";
      ConfigNode *c = cur->copyChild(from, k & 0x10, newName ? n.c_str() : nullptr);
      check(c && c->getParent() == cur);
      // A copy into its own subtree copies the source as it was.
      check(nodeCount(c) == expect);
      break;
    }
    case 15: {
      // A merge adds at most the source's rows; a node merged into itself
      // doubles its unnamed rows, which no lookup finds.
      ConfigNode *from = s.source(k);
      if (from && cur->attributeCount() + from->attributeCount() <= kMaxRows) {
        uint32_t before = cur->attributeCount();
        cur->mergeAttributes(from, k & 0x10);
        check(cur->attributeCount() >= before && cur->attributeCount() <= before + from->attributeCount());
      }
      break;
    }
    case 16: {
      const char *n = s.name(k);
      ConfigAttribute *r = cur->findAttribute(n);
      if (r) check(std::strcmp(r->name, n) == 0);
      check(cur->hasAttribute(n) == (r != nullptr));
      ConfigAttribute *req = cur->requireAttribute(n, static_cast<ConfigAttributeKind>(s.next() % 6));
      if (req) check(req == r);
      break;
    }
    case 17: {
      std::string n = s.name(k) ? s.name(k) : "";
      uint32_t before = cur->attributeCount();
      bool removed = cur->removeAttribute(n.c_str());
      check(cur->attributeCount() == before - (removed ? 1 : 0));
      break;
    }
    case 18:
      if (cur->attributeCount() < kMaxRows) {
        ConfigAttributeKind kind = static_cast<ConfigAttributeKind>(k % 5);
        const char *n = kNames[(k >> 3) % kNameCount];
        ConfigAttribute *r = cur->appendAttribute(kind);
        check(r && r->kind == kind && r->name == nullptr && r->value.word == 0);
        r->name = gen_strdup(n);
        if (kind == ConfigAttributeKind::Str) r->value.text = gen_strdup(s.text(s.next()));
      }
      break;
    case 19:
      for (ConfigAttribute *r = cur->firstAttribute(); r; r = cur->nextAttribute(r)) {
        ConfigNode::attributeInt(r);
        ConfigNode::attributeInt64(r);
        ConfigNode::attributeIntList(r);
        ConfigNode::attributeIsTrue(r);
        touch(ConfigNode::kindName(ConfigNode::attributeKind(r)));
        int32_t count = -1;
        char **array = ConfigNode::attributeStringArray(r, k & 1, &count);
        check((array == nullptr) == (count == 0) && count >= 0);
        for (int32_t i = 0; i < count; ++i) touch(array[i]);
        if (array) {
          check(array[count] == nullptr);
          if (k & 1)
            for (int32_t i = 0; i < count; ++i) gen_free(array[i]);
          gen_free(array);
        }
      }
      check(ConfigNode::attributeKind(nullptr) == static_cast<ConfigAttributeKind>(0xFF));
      break;
    case 20: {
      const char *n = s.name(k);
      const char *def = s.text(s.next());
      touch(cur->getStringAttr(n, def));
      touch(cur->lookupStringAttr(n, def));
      touch(cur->getFilenameAttr(n, def));
      touch(cur->lookupFilenameAttr(n, def));
      char *quoted = cur->getQuotedStringAttr(n, def);
      char *escaped = cur->getEscapedStringAttr(n, def);
      touch(quoted);
      touch(escaped);
      gen_free(quoted);
      gen_free(escaped);
      break;
    }
    case 21: {
      const char *n = s.name(k);
      int64_t def = s.number(s.next());
      bool zero = k & 0x80;
      cur->getIntAttr(n, static_cast<int32_t>(def));
      cur->lookupIntAttr(n, static_cast<int32_t>(def));
      cur->getIntAttrParsed(n, static_cast<int32_t>(def));
      cur->lookupIntAttrParsed(n, static_cast<int32_t>(def));
      cur->getInt64Attr(n, def, zero);
      cur->lookupInt64Attr(n, def, zero);
      cur->getInt64AttrParsed(n, def, zero);
      cur->lookupInt64AttrParsed(n, def, zero);
      cur->getBoolAttr(n, def & 1);
      cur->lookupBoolAttr(n, def & 1);
      break;
    }
    case 22: {
      const char *n = s.name(k);
      for (ConfigStringItem *i = cur->getStringListAttr(n); i; i = i->next) touch(i->text);
      for (ConfigStringItem *i = cur->lookupStringListAttr(n); i; i = i->next) touch(i->text);
      for (ConfigIntItem *i = cur->getIntListAttr(n); i; i = i->next) {
      }
      for (ConfigIntItem *i = cur->lookupIntListAttr(n); i; i = i->next) {
      }
      break;
    }
    case 23:
      if (cur->attributeCount() < kMaxRows) {
        std::string n = s.name(k) ? s.name(k) : "";
        const char *t = s.text(s.next());
        switch ((k >> 6) & 3) {
          case 0: cur->addStringAttr(n.c_str(), t); break;
          case 1: cur->setStringAttr(n.c_str(), t); break;
          default: cur->appendStringAttr(n.c_str(), t); break;
        }
        if (!n.empty()) check(cur->findAttribute(n.c_str()) != nullptr);
      }
      break;
    case 24:
      if (cur->attributeCount() < kMaxRows) {
        std::string n = s.name(k) ? s.name(k) : "";
        int64_t v = s.number(s.next());
        switch ((k >> 6) & 3) {
          case 0: cur->addIntAttr(n.c_str(), static_cast<int32_t>(v)); break;
          case 1: cur->setIntAttr(n.c_str(), static_cast<int32_t>(v)); break;
          case 2: cur->addInt64Attr(n.c_str(), v); break;
          default: cur->setInt64Attr(n.c_str(), v); break;
        }
        if (!n.empty() && ((k >> 6) & 3) == 1) check(cur->lookupIntAttr(n.c_str(), 7) == static_cast<int32_t>(v));
        if (!n.empty() && ((k >> 6) & 3) == 3) check(cur->lookupInt64Attr(n.c_str(), 7) == v);
      }
      break;
    case 25:
      if (cur->attributeCount() < kMaxRows) {
        std::string n = s.name(k) ? s.name(k) : "";
        const char *t = s.text(s.next());
        switch ((k >> 6) & 3) {
          case 0: cur->addStringListAttr(n.c_str(), t); break;
          case 1: cur->setStringListAttr(n.c_str(), t); break;
          case 2: cur->appendStringListAttr(n.c_str(), t); break;
          default: {
            // From another row's list, or from the row's own.
            const char *from = s.nthRowName(s.next());
            ConfigAttribute *r = from ? cur->findAttribute(from) : nullptr;
            const ConfigStringItem *items =
                r && r->kind == ConfigAttributeKind::StrList ? r->value.strings : nullptr;
            cur->setStringListAttrItems(n.c_str(), items);
            break;
          }
        }
      }
      break;
    case 26:
      if (cur->attributeCount() < kMaxRows) {
        std::string n = s.name(k) ? s.name(k) : "";
        int32_t v = static_cast<int32_t>(s.number(s.next()));
        switch ((k >> 6) & 3) {
          case 0: cur->addIntListAttr(n.c_str(), v); break;
          case 1: cur->setIntListAttr(n.c_str(), v); break;
          case 2: cur->appendIntListAttr(n.c_str(), v); break;
          default: {
            const char *from = s.nthRowName(s.next());
            ConfigAttribute *r = from ? cur->findAttribute(from) : nullptr;
            const ConfigIntItem *items = r && r->kind == ConfigAttributeKind::Int32List ? r->value.ints : nullptr;
            cur->setIntListAttrItems(n.c_str(), items);
            break;
          }
        }
      }
      break;
    case 27: {
      const char *c1 = s.name(k), *c2 = s.name(s.next()), *n = s.name(s.next());
      const char *def = s.text(k);
      int64_t v = s.number(k);
      touch(cur->getChildStringAttr(c1, n, def));
      touch(cur->getChildStringAttr(c1, c2, n, def));
      touch(cur->lookupChildStringAttr(c1, n, def));
      cur->getChildIntAttr(c1, n, static_cast<int32_t>(v));
      cur->getChildIntAttr(c1, c2, n, static_cast<int32_t>(v));
      cur->lookupChildIntAttr(c1, n, static_cast<int32_t>(v));
      cur->getChildInt64Attr(c1, n, v);
      cur->getChildInt64Attr(c1, c2, n, v);
      cur->lookupChildInt64Attr(c1, n, v);
      cur->lookupChildBoolAttr(c1, n, v & 1);
      break;
    }
    case 28: {
      char *path = cur->getPath(k & 1);
      check(path != nullptr);
      touch(path);
      gen_free(path);
      break;
    }
    case 29:
      if (ConfigNode *c = s.nthChild(k)) {
        if (k & 0x80)
          c->clearFlags(ConfigNode::kHidden);
        else
          c->setFlags(ConfigNode::kHidden);
      }
      break;
    case 30: {
      const char *a = s.text(k), *b = s.text(s.next());
      int ab = ConfigNode::compareSortKey(a, b, k & 1), ba = ConfigNode::compareSortKey(b, a, k & 1);
      check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
      if (a) check(ConfigNode::checkFilename("f", a) == a);
      break;
    }
    case 31:
      if (g_sink) {
        std::rewind(g_sink);
        ConfigDatabase::printConfigNode(cur, g_sink, (k & 1) ? nullptr : "  ", k & 2, s.db->hooks());
      }
      break;
    case 32:
      s.db->defineMacrosFromNode((k & 1) ? cur : nullptr);
      touch(s.db->lookupMacro(s.name(s.next()), k & 2));
      break;
    case 33: {
      std::string assignment = std::string(s.name(k) ? s.name(k) : "") + ((k & 1) ? "=" : "") + (s.text(k) ? s.text(k) : "");
      s.db->defineMacroAssignment(assignment.c_str());
      s.db->defineMacroInt(kNames[k % kNameCount], static_cast<int32_t>(s.number(k)));
      break;
    }
    case 34:
      // The text once more, into the cursor: statements accumulate.
      if (nodeCount(s.db) < kMaxNodes / 2 && cur != s.held) {
        std::string top = fuzzsupport::scratchRoot() + "/again.cfg";
        (void)s.db->parseFileInto(top.c_str(), (k & 1) ? cur : nullptr);  // a failure is a run like any other
        check(s.db->reader() == nullptr);
      }
      break;
    case 35: {
      char *q = ConfigDatabase::quoteNameIfNeeded(s.name(k));
      touch(q);
      gen_free(q);
      break;
    }
    case 36:
      // Into the held node: a tree without a database at its top.
      if (s.held && nodeCount(s.held) < kMaxNodes) {
        ConfigNode *c = s.held->findOrAddChild(s.name(k));
        c->setStringAttr("k", s.text(s.next()));
        if (g_sink) ConfigDatabase::printConfigNode(s.held, g_sink, "", k & 1, nullptr);
        // A removed child still names its old parent, which may be gone by
        // now: only a clone, which has none, may be climbed from.
        if (!s.held->getParent()) gen_free(c->getPath(true));
      }
      break;
    default: {
      // The row accessors on the first row of a name, with a null row too.
      ConfigAttribute *r = (k & 1) ? cur->findAttribute(s.name(k)) : nullptr;
      touch(ConfigNode::attributeString(r));
      touch(ConfigNode::attributeName(r));
      ConfigNode::attributeInt(r);
      ConfigNode::attributeInt64(r);
      ConfigNode::attributeIsTrue(r);
      touch(ConfigNode::kindName(static_cast<ConfigAttributeKind>(k)));
      break;
    }
  }
}

// The tree as the printer writes it, in block form.
std::string printed(const ConfigDatabase &db) {
  std::string text;
  FILE *f = std::tmpfile();
  if (!f) return text;
  db.print(f);
  long size = std::ftell(f);
  std::rewind(f);
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    text.resize(std::fread(text.data(), 1, text.size(), f));
  }
  std::fclose(f);
  return text;
}

// A new database read from text, with integer lists on, so that every kind
// of row the printer writes can be read back.
std::string reprinted(const std::string &text, ConfigIoHooks *hooks) {
  g_text = text;
  ConfigDatabase db("again", hooks, false);
  db.setIntegerLists(true);
  std::string top = fuzzsupport::scratchRoot() + "/again.cfg";
  db.parseConfigFile(top.c_str());
  return printed(db);
}

// The printer writes a tree so that it reads back: once read, what it
// writes stays the same however often it is read and written again.
void checkReadsBack(const ConfigDatabase &db, ConfigIoHooks *hooks) {
  // Not the first text itself: blocks of one name merge and rows of one
  // name collapse when read, and an empty list has no text form.
  std::string once = reprinted(printed(db), hooks);
  std::string twice = reprinted(once, hooks);
  check(once == twice);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::filesystem::path root = fuzzsupport::makeScratch("qvr_odbfuzz_");
  for (const char *name : {"top.cfg", "again.cfg"}) {
    FILE *f = std::fopen((root / name).string().c_str(), "w");
    if (f) std::fclose(f);
  }
  g_sink = std::tmpfile();
  fuzzsupport::containRuns();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  const uint8_t *cut = static_cast<const uint8_t *>(std::memchr(data, 0x01, size));
  size_t textLength = cut ? static_cast<size_t>(cut - data) : size;
  g_text.assign(reinterpret_cast<const char *>(data), textLength);

  ConfigIoHooks hooks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, openFromInput, nullptr);
  ConfigDatabase db("fuzz", &hooks, false);
  db.setIntegerLists(textLength & 1);
  db.setSizeSuffixes(textLength & 2);
  std::string top = fuzzsupport::scratchRoot() + "/top.cfg";
  db.parseConfigFile(top.c_str());
  check(db.reader() == nullptr);
  checkTree(&db);

  Script s{&db, &db, nullptr, cut ? cut + 1 : data + size, data + size};
  while (s.p < s.end) {
    uint8_t op = s.next();
    uint8_t k = s.next();
    runOperation(s, op, k);
    checkTree(&db);
    if (s.held) checkTree(s.held);
  }
  db.setFlatFormat(false);
  checkReadsBack(db, &hooks);
  if (g_sink) {
    std::rewind(g_sink);
    db.setFlatFormat(true);
    db.print(g_sink);
  }
  s.drop();
  return 0;
}
