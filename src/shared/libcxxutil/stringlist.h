// String list: the list of strings of the class-based code.
//
// A doubly linked list whose nodes each hold one reference-counted string.
// Texts are shared between lists, nodes and the sort array, so copying or
// sorting a list copies no characters. Positions are node pointers and the
// end position is null. Besides appending, prepending, inserting and removing
// it offers comparison, sorting with optional removal of duplicates, set
// difference, joining into one string and splitting one at separator
// characters.
//
// Text equality throughout is RcString's comparison with a C string: the same
// text, NULL against an empty text, or equal characters; a null and an empty
// text are therefore equal.
#pragma once

#include <cstdint>

#include "shared/gen_sort.h"
#include "shared/libcxxutil/list_links.h"
#include "shared/libcxxutil/rcstring.h"

struct StringListNode {
  RcString text;
  StringListNode *next = nullptr;  // null at the tail
  StringListNode *prev = nullptr;  // null at the head
};

class StringList : public ListLinks<StringListNode> {
 public:
  using Node = StringListNode;

  StringList() = default;
  // A copy sharing each text of other, in order; NULL gives an empty list.
  explicit StringList(const StringList *other);
  StringList(const StringList &other) : StringList(&other) {}
  StringList &operator=(const StringList &other) {
    if (this != &other) assign(&other);
    return *this;
  }
  ~StringList() { clear(); }

  // Drops every text and frees every node.
  void clear();
  // clear, then a copy of every text of other (NULL: stays empty).
  void assign(const StringList *other);
  // A new list copied from other; NULL for NULL.
  [[nodiscard]] static StringList *clone(const StringList *other);

  // Linking nodes made with operator new; each returns the node.
  Node *appendNode(Node *node);
  Node *prependNode(Node *node);
  // Before position; null position: at the tail.
  Node *insertNode(Node *position, Node *node);

  // A new node holding the text: shared for an RcString, copied as by the
  // RcString constructor for a C string (NULL giving the null string).
  Node *append(const RcString &text);
  Node *append(const char *text);
  Node *prepend(const RcString &text);
  Node *prepend(const char *text);
  // A new node holding the concatenation (RcString::assignConcat).
  Node *appendConcat(const char *a, const char *b, const char *c = nullptr);
  Node *prependConcat(const char *a, const char *b, const char *c = nullptr);
  Node *insertBefore(Node *position, const RcString &text);
  Node *insertBefore(Node *position, const char *text);

  // Unlinks a node of this list and frees it; returns the node after it.
  Node *erase(Node *node);
  void popFront();
  void popBack();

  // Erases every node whose text equals the given one.
  void remove(const char *text);
  void remove(const RcString &text);
  // The first node whose text equals the given one (or the given node's), or
  // null.
  Node *find(const char *text) const;
  Node *find(const Node *node) const;
  // Erases every node whose text occurs in other (set difference).
  void removeAll(const StringList *other);
  // Appends a copy (shared text) of every node of other.
  void appendAll(const StringList *other);

  // The same count and equal texts pair by pair, in order.
  bool operator==(const StringList &other) const;
  bool operator!=(const StringList &other) const { return !(*this == other); }

  // Sorts the texts with the library's quicksort (the stable one when stable
  // is set). The comparator gets a NULL context and the addresses of two
  // array slots, each holding an RcString. With unique, equal neighbours of
  // the sorted order (by exact text equality, whatever the comparator says)
  // are merged. Nodes are reused in place: the kept texts land on the first
  // nodes and the surplus nodes go from the tail.
  void sort(bool stable, bool unique, gen_compare_fn compare);
  // Comparator for sort: strcmp of the two texts.
  static int compareStrcmp(void *context, const void *a, const void *b);

  // Appends the texts to *out with the separator between them, and also
  // between the old text and the first element when *out was not empty. A
  // NULL separator concatenates. Nothing for an empty list or a NULL out.
  void join(const char *separator, RcString *out) const;
  // Appends the pieces of text between characters of the separator set;
  // runs of separators and separators at either end give no empty pieces.
  // An empty set appends text itself; an empty text appends nothing.
  void split(const RcString &separators, const RcString &text);
};
