// Splay tree: the ordered container of the class-based code.
//
// A top-down splay tree whose nodes are also threaded, in key order, on a
// doubly linked list closed by a header node embedded in the tree. The header
// is the end position: lookups that find nothing return it and iteration stops
// at it. Every lookup moves the node it reaches to the root (the node found,
// or for an absent key its neighbour in key order), so repeated lookups of
// the same or nearby keys are cheap; the list gives ordered iteration without
// walking the tree.
//
// One template serves the four instances the libraries use:
//   SplayTree<int>                    set of signed integers
//   SplayTree<void *>                 set of pointers, ordered as unsigned
//   SplayTree<RcString, ConfigNode *> child-name index of a database node;
//                                     equal keys allowed, ordered by node
//                                     address
//   SplayTree<RcString, MacroValue>   storage of the macro table
// A node is key, value (none for the sets), left, right, next, prev. Nodes
// come zero-filled from the allocation hook and go back through the free
// hook; the tree owns them and the key and value copies they hold, never what
// a pointer value points to.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "shared/indgen.h"
#include "shared/libcxxutil/rcstring.h"

class ConfigNode;

template <typename K, typename V>
struct SplayTreeNode {
  K key{};
  V value{};
  SplayTreeNode *left = nullptr;  // tree children
  SplayTreeNode *right = nullptr;
  SplayTreeNode *next = nullptr;  // key order; the header closes the ring
  SplayTreeNode *prev = nullptr;
};

// The sets carry no value.
template <typename K>
struct SplayTreeNode<K, void> {
  K key{};
  SplayTreeNode *left = nullptr;
  SplayTreeNode *right = nullptr;
  SplayTreeNode *next = nullptr;
  SplayTreeNode *prev = nullptr;
};

// Key order: operator< of the key type, except that pointers compare as
// unsigned 64-bit numbers.
template <typename K>
struct SplayTreeKeyOrder {
  static bool less(const K &a, const K &b) { return a < b; }
};
template <>
struct SplayTreeKeyOrder<void *> {
  static bool less(void *a, void *b) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a)) <
           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b));
  }
};

// Which instances admit equal keys: only the child-name index.
template <typename K, typename V>
struct SplayTreeEqualKeys : std::false_type {};
template <>
struct SplayTreeEqualKeys<RcString, ConfigNode *> : std::true_type {};

// Stands in for the value type of the sets in signatures that need one.
struct SplayTreeNoValue {};

template <typename K, typename V = void>
class SplayTree {
 public:
  using Node = SplayTreeNode<K, V>;
  using Value = std::conditional_t<std::is_void_v<V>, SplayTreeNoValue, V>;
  static constexpr bool kEqualKeys = SplayTreeEqualKeys<K, V>::value;
  static constexpr bool kHasValue = !std::is_void_v<V>;

  // Forward and backward walk along the list; the header is the end.
  class Iterator {
   public:
    explicit Iterator(Node *node) : node_(node) {}
    Node &operator*() const { return *node_; }
    Node *operator->() const { return node_; }
    Node *node() const { return node_; }
    Iterator &operator++() {
      node_ = node_->next;
      return *this;
    }
    Iterator &operator--() {
      node_ = node_->prev;
      return *this;
    }
    bool operator==(const Iterator &other) const { return node_ == other.node_; }
    bool operator!=(const Iterator &other) const { return node_ != other.node_; }

   private:
    Node *node_;
  };

  SplayTree() {
    header_.next = &header_;
    header_.prev = &header_;
  }
  // The header's own key and value are dropped with the member.
  ~SplayTree() { clear(); }
  SplayTree(const SplayTree &) = delete;
  SplayTree &operator=(const SplayTree &) = delete;

  Node *root() const { return root_; }
  int32_t count() const { return count_; }
  bool isEmpty() const { return root_ == nullptr; }
  // The end position; its next is the first node, its prev the last.
  Node *header() { return &header_; }
  const Node *header() const { return &header_; }
  Node *first() { return header_.next; }
  Node *last() { return header_.prev; }
  Iterator begin() { return Iterator(header_.next); }
  Iterator end() { return Iterator(&header_); }

  // Top-down splay for key. Returns the node found, which is now the root, or
  // the header. With a hint only the hint node itself counts as found, and
  // among equal keys the search goes by node address towards it.
  Node *find(const K &key, const Node *hint = nullptr) {
    Node *t = root_;
    if (!t) return &header_;
    // The two side trees under assembly: smaller nodes are hung at *lslot
    // (the right link of the last smaller node), larger ones at *rslot (the
    // left link of the last larger node). The slots start in a temporary
    // assembly record, whose right link then holds the smaller tree and left
    // link the larger one.
    Node *assemblyLeft = nullptr;
    Node *assemblyRight = nullptr;
    Node **lslot = &assemblyRight;
    Node **rslot = &assemblyLeft;
    bool found = false;
    for (;;) {
      bool goLeft;
      if (less(key, t->key)) {
        goLeft = true;
      } else if (less(t->key, key)) {
        goLeft = false;
      } else if (!hint || hint == t) {
        found = true;
        break;
      } else {
        goLeft = address(hint) < address(t);
      }
      if (goLeft) {
        if (!t->left) break;
        if (less(key, t->left->key)) {
          Node *y = t->left;  // rotate right
          t->left = y->right;
          y->right = t;
          t = y;
          if (!t->left) break;
        }
        *rslot = t;
        rslot = &t->left;
        t = t->left;
      } else {
        if (!t->right) break;
        if (less(t->right->key, key)) {
          Node *y = t->right;  // rotate left
          t->right = y->left;
          y->left = t;
          t = y;
          if (!t->right) break;
        }
        *lslot = t;
        lslot = &t->right;
        t = t->right;
      }
    }
    *lslot = t->left;
    *rslot = t->right;
    t->left = assemblyRight;
    t->right = assemblyLeft;
    root_ = t;
    return found ? t : &header_;
  }

  // Unique insert of a set: false when the key is present (the tree is still
  // splayed for it); else the new node becomes the root.
  bool insert(const K &key) requires(!kHasValue) {
    if (find(key) != &header_) return false;
    link(newNode(key), key);
    return true;
  }

  // Unique insert of a map entry: as above, the node holding copies of both.
  bool insert(const K &key, const Value &value) requires(kHasValue && !kEqualKeys) {
    if (find(key) != &header_) return false;
    link(newNode(key, value), key);
    return true;
  }

  // Insert with equal keys: always links a new node, which becomes the root;
  // among equal keys it takes its place by address. Returns the node.
  Node *insert(const K &key, const Value &value) requires(kHasValue &&kEqualKeys) {
    Node *node = newNode(key, value);
    // The new node is not in the tree yet, so the search ends at its closest
    // neighbour in (key, address) order.
    find(key, node);
    link(node, key);
    return node;
  }

  // Null when the tree is empty; else the root when find (no hint) finds the
  // key, null otherwise.
  Node *findNode(const K &key) {
    if (!root_) return nullptr;
    return find(key) != &header_ ? root_ : nullptr;
  }

  // Removes and frees the root. Callers first make the wanted node the root
  // with find; the tree must not be empty.
  void eraseRoot() {
    Node *node = root_;
    --count_;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    if (!node->left) {
      root_ = node->right;
    } else {
      // Searching the left subtree for the node itself brings its last node
      // in order to its root: every node there orders before the node (equal
      // keys by lower address), so the search keeps going right and leaves
      // the new root without a right child.
      root_ = node->left;
      find(node->key, node);
      root_->right = node->right;
    }
    freeNode(node);
  }

  // Removes exactly this node. Nothing for the header or for a node the
  // search does not meet (one of another tree, say).
  void erase(Node *node) {
    if (!node || node == &header_) return;
    if (find(node->key, node) == node) eraseRoot();
  }

  // Frees every node along the list; the tree ends empty.
  void clear() {
    if (!root_) return;
    for (Node *n = header_.next; n != &header_;) {
      Node *next = n->next;
      freeNode(n);
      n = next;
    }
    root_ = nullptr;
    count_ = 0;
    header_.left = nullptr;
    header_.right = nullptr;
    header_.next = &header_;
    header_.prev = &header_;
  }

 private:
  static bool less(const K &a, const K &b) { return SplayTreeKeyOrder<K>::less(a, b); }
  static uintptr_t address(const Node *n) { return reinterpret_cast<uintptr_t>(n); }

  static void *newBlock() { return gen_calloc_hook(1, sizeof(Node)); }
  static Node *newNode(const K &key) requires(!kHasValue) {
    return ::new (newBlock()) Node{key, nullptr, nullptr, nullptr, nullptr};
  }
  static Node *newNode(const K &key, const Value &value) requires(kHasValue) {
    return ::new (newBlock()) Node{key, value, nullptr, nullptr, nullptr, nullptr};
  }
  static void freeNode(Node *node) {
    node->~Node();
    gen_free_hook(node);
  }

  // Hangs a node that is not yet in the tree at the root, beside the root the
  // last search left (its neighbour in order), and threads it on the list.
  void link(Node *node, const K &key) {
    ++count_;
    if (!root_) {
      node->left = nullptr;
      node->right = nullptr;
      node->next = &header_;
      node->prev = &header_;
      header_.next = node;
      header_.prev = node;
    } else if (goesAfterRoot(node, key)) {
      node->left = root_;
      node->right = root_->right;
      root_->right = nullptr;
      node->prev = root_;
      node->next = root_->next;
      root_->next->prev = node;
      root_->next = node;
    } else {
      node->right = root_;
      node->left = root_->left;
      root_->left = nullptr;
      node->next = root_;
      node->prev = root_->prev;
      root_->prev->next = node;
      root_->prev = node;
    }
    root_ = node;
  }

  bool goesAfterRoot(const Node *node, const K &key) const {
    if (less(root_->key, key)) return true;
    if constexpr (kEqualKeys) return !less(key, root_->key) && address(root_) < address(node);
    (void)node;
    return false;
  }

  Node *root_ = nullptr;
  Node header_;
  int32_t count_ = 0;
};
