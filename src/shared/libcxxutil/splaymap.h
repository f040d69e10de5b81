// Splay map: a map object over a splay tree with RcString keys.
//
// The map carries two scratch records beside its tree. Lookups assign the
// name to the scratch pair's key (sharing the text) and search with it;
// inserts of the unique-key instance fill the scratch entry and pass it to the
// tree's insert. The scratch strings keep a reference to the last name used
// until the next lookup or the map's end.
//
// Instances: SplayMap<RcString, MacroValue> (the macro table's storage,
// unique names) and SplayMap<RcString, ConfigNode *> (a database node's
// children, equal names allowed, inserted through findOrInsert).
#pragma once

#include "shared/libcxxutil/rcstring.h"
#include "shared/libcxxutil/splaytree.h"

template <typename K, typename V>
class SplayMap {
 public:
  using Tree = SplayTree<K, V>;
  using Node = typename Tree::Node;

  struct Entry {
    K key{};
    V value{};
  };

  SplayMap() = default;
  // Members go in reverse order: the scratch strings, then the tree (cleared)
  // with its header's strings.
  ~SplayMap() = default;
  SplayMap(const SplayMap &) = delete;
  SplayMap &operator=(const SplayMap &) = delete;

  Tree &tree() { return tree_; }
  const Tree &tree() const { return tree_; }
  int32_t count() const { return tree_.count(); }
  // The end position, which lookups answer when the name is absent.
  Node *header() { return tree_.header(); }
  typename Tree::Iterator begin() { return tree_.begin(); }
  typename Tree::Iterator end() { return tree_.end(); }
  const Entry &scratchPair() const { return scratchPair_; }
  const Entry &scratchEntry() const { return scratchEntry_; }

  // The node holding the name (now the root), or the header.
  Node *lookup(const K &name) {
    scratchPair_.key = name;
    return tree_.find(scratchPair_.key);
  }

  // Adds (name, value) unless the name is present; false then.
  bool insert(const K &name, const V &value) requires(!Tree::kEqualKeys) {
    scratchEntry_.key = name;
    scratchEntry_.value = value;
    return tree_.insert(scratchEntry_.key, scratchEntry_.value);
  }

  // The value slot of the node with that name, inserting (name, null) when the
  // name is absent, for the caller to store the child in.
  V &findOrInsert(const K &name) requires(Tree::kEqualKeys) {
    scratchPair_.key = name;
    Node *node = tree_.findNode(scratchPair_.key);
    if (!node) {
      tree_.insert(scratchPair_.key, scratchPair_.value);
      node = tree_.findNode(scratchPair_.key);
    }
    return node->value;
  }

  void erase(Node *node) { tree_.erase(node); }
  void clear() { tree_.clear(); }

 private:
  Tree tree_;
  Entry scratchPair_;
  Entry scratchEntry_;
};
