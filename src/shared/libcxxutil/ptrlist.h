// Pointer list: the doubly linked list of the class-based code.
//
// The list links nodes that the caller allocates with operator new; the
// operations that drop nodes for good free them with operator delete, and
// nothing ever frees what a value points to. The untyped list, PtrList<>
// (also spelled `PtrList` where a variable is declared), carries one
// pointer-sized word per node; a typed list PtrList<T> carries a copy of one T
// and allocates the node itself in its value forms of append and prepend.
// Operations that compare values (find, remove, unique, compareValues) look at
// the value word: the first pointer-sized word of the value, with the bytes a
// shorter value does not fill taken as zero.
//
// Destroying a list does nothing: owners clear their lists first. Sorting
// relinks the nodes without moving them, so node pointers held elsewhere stay
// valid across a sort.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "shared/indgen.h"
#include "shared/libcxxutil/list_links.h"

template <typename T>
struct PtrListTypedNode {
  PtrListTypedNode *next;  // null at the tail
  PtrListTypedNode *prev;  // null at the head
  T value;
};

// The node of an untyped list: the two links and one pointer-sized word.
using PtrListNode = PtrListTypedNode<void *>;

// Comparator of PtrList::sort: the caller's context and the addresses of two
// array slots, each slot holding a node pointer. Negative, 0 or positive.
typedef int (*PtrListCompare)(void *context, const void *a, const void *b);

// The function that PtrList::compareByFunction takes as its context: it is
// called with the value words of the two nodes.
typedef int (*PtrListWordCompare)(void *a, void *b);

template <typename T = void *>
class PtrList : public ListLinks<PtrListTypedNode<T>> {
  // Values are copied byte for byte into nodes and nodes are freed without
  // running anything on the value, which is only sound for such types.
  static_assert(std::is_trivially_copyable_v<T>, "PtrList values are copied byte for byte");

 public:
  using Node = PtrListTypedNode<T>;
  using Predicate = bool (*)(Node *node, void *argument);

  using Links = ListLinks<Node>;
  using Links::count;
  using Links::head;
  using Links::tail;

  PtrList() = default;
  ~PtrList() = default;  // nodes still linked are left alone

  // A list holding copies of the other's values in the same order; NULL gives
  // an empty list.
  explicit PtrList(const PtrList *other) { copyValuesOf(other); }
  PtrList(const PtrList &other) { copyValuesOf(&other); }
  PtrList &operator=(const PtrList &other) {
    if (this != &other) {
      clear();
      copyValuesOf(&other);
    }
    return *this;
  }
  // Moving hands the nodes over and leaves the source empty.
  PtrList(PtrList &&other) noexcept : Links(other) { other.forget(); }
  PtrList &operator=(PtrList &&other) noexcept {
    if (this != &other) {
      clear();
      head = other.head;
      tail = other.tail;
      count = other.count;
      other.forget();
    }
    return *this;
  }

  bool isEmpty() const { return head == nullptr; }

  // Links the node at the tail; returns it.
  Node *append(Node *node) { return this->linkTail(node); }
  // Links the node at the head; returns it.
  Node *prepend(Node *node) { return this->linkHead(node); }
  // Links the node before position (null: at the tail); returns it.
  Node *insertBefore(Node *position, Node *node) { return this->linkBefore(position, node); }

  // Typed lists: a new node holding a copy of the value, linked at the tail or
  // the head. (Untyped lists link nodes their caller made.)
  Node *append(const T &value)
    requires(!std::is_same_v<T, void *>)
  {
    return append(newNode(value));
  }
  Node *prepend(const T &value)
    requires(!std::is_same_v<T, void *>)
  {
    return prepend(newNode(value));
  }

  // Unlinks the node without freeing it; its own links keep their values.
  Node *unlink(Node *node) { return this->unlinkNode(node); }

  // Unlinks and frees the node; returns the node that followed it.
  Node *erase(Node *node) {
    Node *next = node->next;
    unlink(node);
    delete node;
    return next;
  }

  // Erases from first up to, not including, last (null: to the end); returns
  // last.
  Node *eraseRange(Node *first, Node *last) {
    while (first && first != last) first = erase(first);
    return last;
  }

  // Erases every node whose value word equals word.
  void remove(const void *word) {
    for (Node *n = head; n;) n = (wordOf(n->value) == word) ? erase(n) : n->next;
  }

  // Erases every node whose value word equals that of the node before it, so
  // each run of equal neighbours keeps its first node.
  void unique() {
    if (count < 2) return;
    for (Node *n = head->next; n;) n = (wordOf(n->value) == wordOf(n->prev->value)) ? erase(n) : n->next;
  }

  // Frees every node (not what the values point to); the list ends empty.
  void clear() {
    for (Node *n = head; n;) {
      Node *next = n->next;
      delete n;
      n = next;
    }
    forget();
  }

  Node *find(const void *word) const {
    for (Node *n = head; n; n = n->next)
      if (wordOf(n->value) == word) return n;
    return nullptr;
  }

  Node *findIf(Predicate predicate, void *argument) const {
    for (Node *n = head; n; n = n->next)
      if (predicate(n, argument)) return n;
    return nullptr;
  }

  // Reverses the order of the nodes in place.
  PtrList &reverse() {
    for (Node *n = head; n;) {
      Node *next = n->next;
      n->next = n->prev;
      n->prev = next;
      n = next;
    }
    Node *old_head = head;
    head = tail;
    tail = old_head;
    return *this;
  }

  // Sorts the nodes by the comparator, which receives the context and the
  // addresses of two slots holding node pointers. With the stable flag equal
  // nodes keep their list order. (The sort used is stable either way.)
  void sort(bool stable, void *context, PtrListCompare compare) {
    (void)stable;
    if (count < 2) return;
    Node **slots = static_cast<Node **>(gen_calloc(static_cast<uint64_t>(count), sizeof(Node *)));
    Node **scratch = static_cast<Node **>(gen_calloc(static_cast<uint64_t>(count), sizeof(Node *)));
    int32_t i = 0;
    for (Node *n = head; n && i < count; n = n->next) slots[i++] = n;
    mergeSort(slots, scratch, i, context, compare);
    for (int32_t k = 0; k < i; ++k) {
      slots[k]->prev = k > 0 ? slots[k - 1] : nullptr;
      slots[k]->next = k + 1 < i ? slots[k + 1] : nullptr;
    }
    head = slots[0];
    tail = slots[i - 1];
    gen_free(scratch);
    gen_free(slots);
  }

  // Moves every node of other, in order, before position (null: at the tail);
  // other is left empty.
  void splice(Node *position, PtrList *other) {
    if (!other || other == this || !other->head) return;
    if (!head) {
      head = other->head;
      tail = other->tail;
    } else if (!position) {
      tail->next = other->head;
      other->head->prev = tail;
      tail = other->tail;
    } else if (position == head) {
      other->tail->next = head;
      head->prev = other->tail;
      head = other->head;
    } else {
      Node *before = position->prev;
      before->next = other->head;
      other->head->prev = before;
      other->tail->next = position;
      position->prev = other->tail;
    }
    count += other->count;
    other->forget();
  }

  // Untyped lists: appends a new node carrying the value word of each node of
  // other (NULL: nothing). A list appended to itself is doubled once.
  template <typename U>
  void appendAll(const PtrList<U> *other)
    requires std::is_same_v<T, void *>
  {
    if (!other) return;
    int32_t left = other->count;
    for (const PtrListTypedNode<U> *n = other->head; n && left > 0; n = n->next, --left)
      append(new Node{nullptr, nullptr, PtrList<U>::wordOf(n->value)});
  }

  // Untyped lists: clear, then appendAll. Assigning a list to itself keeps it.
  template <typename U>
  void assign(const PtrList<U> *other)
    requires std::is_same_v<T, void *>
  {
    if (static_cast<const void *>(other) == static_cast<const void *>(this)) return;
    clear();
    appendAll(other);
  }

  // Comparator for sort: the nodes' value words as unsigned 64-bit numbers,
  // ascending. The context is ignored.
  static int compareValues(void *context, const void *a, const void *b) {
    (void)context;
    uint64_t x = reinterpret_cast<uintptr_t>(wordOf((*static_cast<Node *const *>(a))->value));
    uint64_t y = reinterpret_cast<uintptr_t>(wordOf((*static_cast<Node *const *>(b))->value));
    return x < y ? -1 : (x > y ? 1 : 0);
  }

  // Comparator for sort whose context is a PtrListWordCompare.
  static int compareByFunction(void *context, const void *a, const void *b) {
    PtrListWordCompare fn = reinterpret_cast<PtrListWordCompare>(context);
    return fn(wordOf((*static_cast<Node *const *>(a))->value), wordOf((*static_cast<Node *const *>(b))->value));
  }

  // The value word of a value: its first pointer-sized word, zero-extended
  // when the value is shorter.
  static void *wordOf(const T &value) {
    if constexpr (std::is_same_v<T, void *>) {
      return value;
    } else {
      uintptr_t word = 0;
      std::memcpy(&word, &value, sizeof(T) < sizeof(word) ? sizeof(T) : sizeof(word));
      return reinterpret_cast<void *>(word);
    }
  }

 private:
  static Node *newNode(const T &value) { return new Node{nullptr, nullptr, value}; }

  void forget() { this->forgetNodes(); }

  void copyValuesOf(const PtrList *other) {
    if (!other) return;
    int32_t left = other->count;
    for (const Node *n = other->head; n && left > 0; n = n->next, --left) append(newNode(n->value));
  }

  // Bottom-up merge sort of n node pointers. It is stable (a right element
  // goes first only when it orders strictly before the left one) and stays
  // inside the arrays whatever the comparator answers.
  static void mergeSort(Node **slots, Node **scratch, int32_t n, void *context, PtrListCompare compare) {
    Node **from = slots;
    Node **to = scratch;
    for (int64_t width = 1; width < n; width *= 2) {
      for (int64_t lo = 0; lo < n; lo += 2 * width) {
        int64_t mid = lo + width < n ? lo + width : n;
        int64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
        int64_t i = lo, j = mid, k = lo;
        while (i < mid && j < hi) to[k++] = compare(context, &from[i], &from[j]) > 0 ? from[j++] : from[i++];
        while (i < mid) to[k++] = from[i++];
        while (j < hi) to[k++] = from[j++];
      }
      Node **t = from;
      from = to;
      to = t;
    }
    if (from != slots) std::memcpy(static_cast<void *>(slots), from, sizeof(Node *) * static_cast<size_t>(n));
  }
};
