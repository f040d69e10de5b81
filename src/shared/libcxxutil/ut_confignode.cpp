// Object-database nodes: children and their name index, iteration with
// hidden children, paths, sorting, moving children to the front, and whole
// copies (clone, copyChild, mergeAttributes). The attribute rows and their
// typed getters and setters are in ut_configattribute.cpp.
#include <cstring>

#include "shared/gen_sort.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_configdatabase.h"

namespace {

bool sameName(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

struct SortRecord {
  ConfigNode *child;
  const char *keys[3];
};

int compareSortRecords(void *context, const void *a, const void *b) {
  bool ignoreCase = *static_cast<const bool *>(context);
  const auto *ra = static_cast<const SortRecord *>(a);
  const auto *rb = static_cast<const SortRecord *>(b);
  for (int i = 0; i < 3; ++i) {
    int c = ConfigNode::compareSortKey(ra->keys[i], rb->keys[i], ignoreCase);
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and structure

ConfigNode::ConfigNode(const char *name) : name_(gen_strdup(name ? name : "")), index_(new ChildIndex) {}

ConfigNode::~ConfigNode() {
  gen_free_hook(name_);
  for (uint32_t i = 0; i < count_; ++i) {
    gen_free_hook(rows_[i].name);
    rows_[i].releaseValue();
  }
  gen_free_hook(rows_);
  // A tree read from a file can be as deep as the file likes, so the subtree
  // goes without recursion: each child's own children are spliced in front
  // of the children still to go before the child itself is deleted.
  ConfigNode *pending = firstChild_;
  firstChild_ = nullptr;
  lastChild_ = nullptr;
  while (pending) {
    ConfigNode *node = pending;
    pending = node->nextSibling_;
    if (node->firstChild_) {
      node->lastChild_->nextSibling_ = pending;
      pending = node->firstChild_;
      node->firstChild_ = nullptr;
      node->lastChild_ = nullptr;
    }
    delete node;
  }
  delete index_;
}

char *ConfigNode::getPath(bool withFile) const {
  const char *prefix = nullptr;
  if (withFile) {
    const ConfigNode *top = this;
    while (top->parent_) top = top->parent_;
    // The root flag alone does not make a database: a clone of one carries
    // the flag too.
    const ConfigDatabase *db = (top->flags_ & kRoot) ? top->asDatabase() : nullptr;
    if (db && db->filesRead()->count == 1) prefix = db->filesRead()->head->text.c_str();
  }
  size_t length = std::strlen(name_);
  for (const ConfigNode *n = parent_; n; n = n->parent_)
    length += std::strlen(n->name_) + ((n->flags_ & kRoot) ? 0 : 1);
  size_t prefixLength = prefix ? std::strlen(prefix) : 0;
  if (prefix) length += prefixLength + 1;
  char *path = static_cast<char *>(gen_calloc_hook(length + 1, 1));
  // Filled from the end, climbing from this node.
  char *p = path + length;
  size_t n = std::strlen(name_);
  p -= n;
  std::memcpy(p, name_, n);
  for (const ConfigNode *up = parent_; up; up = up->parent_) {
    if (!(up->flags_ & kRoot)) *--p = '.';
    n = std::strlen(up->name_);
    p -= n;
    std::memcpy(p, up->name_, n);
  }
  if (prefix) {
    *--p = ':';
    p -= prefixLength;
    std::memcpy(p, prefix, prefixLength);
  }
  return path;
}

ConfigNode *ConfigNode::findChild(const char *name) const {
  if (!name || !*name) return nullptr;
  ChildIndex::Node *node = index_->lookup(RcString(name));
  return node != index_->header() ? node->value : nullptr;
}

ConfigNode *ConfigNode::findChild(const char *name1, const char *name2) const {
  ConfigNode *child = findChild(name1);
  return child ? child->findChild(name2) : nullptr;
}

ConfigNode *ConfigNode::findChild(const char *name1, const char *name2, const char *name3) const {
  ConfigNode *child = findChild(name1, name2);
  return child ? child->findChild(name3) : nullptr;
}

ConfigNode *ConfigNode::addChild(const char *name) {
  auto *child = new ConfigNode(name);
  child->parent_ = this;
  if (lastChild_)
    lastChild_->nextSibling_ = child;
  else
    firstChild_ = child;
  lastChild_ = child;
  if (child->name_[0]) index_->findOrInsert(RcString(child->name_)) = child;
  return child;
}

ConfigNode *ConfigNode::findOrAddChild(const char *name) {
  ConfigNode *child = findChild(name);
  return child ? child : addChild(name);
}

ConfigNode *ConfigNode::replaceChild(const char *name) {
  removeChildNamed(name, true);
  return addChild(name);
}

ConfigNode *ConfigNode::removeChild(ConfigNode *child, bool del) {
  if (!child) return nullptr;
  ConfigNode *prev = nullptr;
  ConfigNode *n = firstChild_;
  while (n && n != child) {
    prev = n;
    n = n->nextSibling_;
  }
  bool inList = n != nullptr;
  if (inList) {
    if (prev)
      prev->nextSibling_ = child->nextSibling_;
    else
      firstChild_ = child->nextSibling_;
    if (lastChild_ == child) lastChild_ = prev;
  }
  // The entry of the name may name a later child of the same name; that one
  // must stay findable.
  if (child->name_[0]) {
    ChildIndex::Node *entry = index_->lookup(RcString(child->name_));
    if (entry != index_->header() && entry->value == child) index_->tree().eraseRoot();
  }
  if (inList && del) {
    delete child;
    return nullptr;
  }
  return child;
}

ConfigNode *ConfigNode::removeChildNamed(const char *name, bool del) { return removeChild(findChild(name), del); }

ConfigNode *ConfigNode::firstChild(bool skipHidden) const {
  ConfigNode *n = firstChild_;
  if (skipHidden)
    while (n && (n->flags_ & kHidden)) n = n->nextSibling_;
  return n;
}

ConfigNode *ConfigNode::nextSibling(bool skipHidden) const {
  ConfigNode *n = nextSibling_;
  if (skipHidden)
    while (n && (n->flags_ & kHidden)) n = n->nextSibling_;
  return n;
}

int32_t ConfigNode::childCount(bool skipHidden) const {
  int32_t count = 0;
  for (ConfigNode *n = firstChild(skipHidden); n; n = n->nextSibling(skipHidden)) ++count;
  return count;
}

void ConfigNode::moveChildrenToFront(const char *name) {
  if (!name || !firstChild_) return;
  ConfigNode *prev = firstChild_;
  ConfigNode *cur = firstChild_->nextSibling_;
  while (cur) {
    ConfigNode *next = cur->nextSibling_;
    if (sameName(cur->name_, name)) {
      prev->nextSibling_ = next;
      if (lastChild_ == cur) lastChild_ = prev;
      cur->nextSibling_ = firstChild_;
      firstChild_ = cur;
    } else {
      prev = cur;
    }
    cur = next;
  }
}

int ConfigNode::compareSortKey(const char *a, const char *b, bool ignoreCase) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  return ignoreCase ? gen_strcasecmp(a, b) : std::strcmp(a, b);
}

void ConfigNode::sortChildren(const char *key1, const char *key2, bool ignoreCase, bool fallback) {
  int32_t count = childCount(false);
  if (count < 2) return;
  auto *records = static_cast<SortRecord *>(gen_calloc_hook(static_cast<uint64_t>(count), sizeof(SortRecord)));
  int32_t i = 0;
  for (ConfigNode *n = firstChild_; n; n = n->nextSibling_, ++i) {
    SortRecord &r = records[i];
    r.child = n;
    if (key1 && key2) {
      r.keys[0] = n->lookupStringAttr(key1, nullptr);
      r.keys[1] = n->lookupStringAttr(key2, nullptr);
      r.keys[2] = n->name_;
      if (fallback && !r.keys[0]) r.keys[0] = r.keys[1];
    } else if (key1) {
      r.keys[0] = n->lookupStringAttr(key1, nullptr);
      r.keys[1] = n->name_;
      if (fallback && !r.keys[0]) r.keys[0] = r.keys[1];
    } else {
      r.keys[0] = n->name_;
    }
  }
  gen_qsort(&ignoreCase, records, static_cast<size_t>(count), sizeof(SortRecord), compareSortRecords, nullptr);
  firstChild_ = records[0].child;
  for (i = 0; i + 1 < count; ++i) records[i].child->nextSibling_ = records[i + 1].child;
  lastChild_ = records[count - 1].child;
  lastChild_->nextSibling_ = nullptr;
  gen_free_hook(records);
}

void ConfigNode::sortChildrenByName() { sortChildren(nullptr, nullptr, false, false); }

// ---------------------------------------------------------------------------
// Copies

void ConfigNode::copyChildren(const ConfigNode *source, ConfigNode *target) {
  // A walk of the source subtree in pre-order along its links, the target
  // climbing and descending with it; no recursion, however deep the tree.
  const ConfigNode *src = source->firstChild_;
  ConfigNode *targetParent = target;  // the copy of src's parent
  while (src) {
    ConfigNode *copy = targetParent->addChild(src->name_);
    copy->copyRowsFrom(src);
    if (src->firstChild_) {
      targetParent = copy;
      src = src->firstChild_;
      continue;
    }
    while (src && !src->nextSibling_) {
      src = src->parent_;
      if (src == source) {
        src = nullptr;
        break;
      }
      targetParent = targetParent->parent_;
    }
    if (src) src = src->nextSibling_;
  }
}

ConfigNode *ConfigNode::clone() const {
  auto *copy = new ConfigNode(name_);
  copy->flags_ = flags_;
  copy->mergeAttributes(this, true);
  copyChildren(this, copy);
  return copy;
}

ConfigNode *ConfigNode::copyChild(const ConfigNode *source, bool recursive, const char *newName) {
  if (!source) return nullptr;
  // A source that contains this node would see the new copies while it is
  // walked and never end; it is copied from a snapshot instead.
  ConfigNode *snapshot = nullptr;
  if (recursive) {
    for (const ConfigNode *n = this; n; n = n->parent_) {
      if (n == source) {
        snapshot = new ConfigNode(source->name_);
        snapshot->copyRowsFrom(source);
        copyChildren(source, snapshot);
        source = snapshot;
        break;
      }
    }
  }
  ConfigNode *child = addChild(newName ? newName : source->name_);
  child->copyRowsFrom(source);
  if (recursive) copyChildren(source, child);
  delete snapshot;
  return child;
}

void ConfigNode::mergeAttributes(const ConfigNode *source, bool overwrite) {
  if (!source) return;
  // Fixed at the start: merging a node into itself may add rows (for a null
  // or empty name, which no lookup finds) and must not visit them.
  uint32_t count = source->count_;
  for (uint32_t i = 0; i < count; ++i) {
    const ConfigAttribute &row = source->rows_[i];
    if (!overwrite && findAttribute(row.name)) continue;
    // The arguments are read before the call: a setter may move the rows.
    const char *name = row.name;
    switch (row.kind) {
      case ConfigAttributeKind::Str:
        setStringAttr(name, row.value.text);
        break;
      case ConfigAttributeKind::Int32:
        setIntAttr(name, row.int32());
        break;
      case ConfigAttributeKind::Int64:
        setInt64Attr(name, row.value.int64);
        break;
      case ConfigAttributeKind::Int32List:
        setIntListAttrItems(name, row.value.ints);
        break;
      default:
        setStringListAttrItems(name, row.value.strings);
        break;
    }
  }
}
