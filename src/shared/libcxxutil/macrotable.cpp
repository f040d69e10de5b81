// Macro table: define, undefine, look up and merge over the splay map.
#include "shared/libcxxutil/macrotable.h"

#include <cstring>

// Keeps macro definitions in a heap-allocated splay map that the table owns. The plain and counted
// forms wrap their arguments in RcStrings and hand them to the Rc forms, which start with a map
// lookup and take the header node to mean not found.
MacroTable::MacroTable() : map_(new Map) {}

MacroTable::~MacroTable() { delete map_; }

RcString MacroTable::counted(const char *s, int length) {
  if (!s) return RcString();
  if (length == 0 || !*s) return RcString("");
  // The RcString constructor copies a positive count without looking for a NUL, so the count is
  // cut here: "ABC" with length 10 gives 3, with length 2 gives 2.
  size_t n = length < 0 ? strlen(s) : strnlen(s, static_cast<size_t>(length));
  return RcString(s, static_cast<int>(n));
}

void MacroTable::defineRc(const RcString &name, const RcString &text, bool flag) {
  Map::Node *node = map_->lookup(name);
  if (node != map_->header()) {
    // Insert leaves an existing entry as it is, so a redefinition has to write through the node.
    node->value.text = text;
    node->value.flag = flag;
    return;
  }
  map_->insert(name, MacroValue{text, flag});
}

void MacroTable::define(const char *name, const char *text, bool flag) {
  defineRc(RcString(name), RcString(text), flag);
}

void MacroTable::defineN(const char *name, int nameLength, const char *text, int textLength, bool flag) {
  defineRc(counted(name, nameLength), counted(text, textLength), flag);
}

void MacroTable::undefineRc(const RcString &name) {
  Map::Node *node = map_->lookup(name);
  // eraseRoot takes no key: it relies on the lookup just above having splayed the match to the
  // root, so no other map access may come between.
  if (node != map_->header()) map_->tree().eraseRoot();
}

void MacroTable::undefine(const char *name) { undefineRc(RcString(name)); }

void MacroTable::undefineN(const char *name, int length) { undefineRc(counted(name, length)); }

const char *MacroTable::lookupRc(const RcString &name) {
  Map::Node *node = map_->lookup(name);
  return node != map_->header() ? node->value.text.c_str() : nullptr;
}

// The temporary key dies on return, but the result points into the entry's text.
const char *MacroTable::lookup(const char *name) { return lookupRc(RcString(name)); }

const char *MacroTable::lookupN(const char *name, int length) { return lookupRc(counted(name, length)); }

void MacroTable::mergeFrom(MacroTable *other) {
  if (!other) return;
  // The walk follows the list, which inserts and splays here leave alone,
  // even when other is this table.
  Map *from = other->map_;
  for (Map::Node *n = from->tree().first(); n != from->header(); n = n->next) map_->insert(n->key, n->value);
}
