// String list: linking, removal, comparison, sorting, join and split.
#include "shared/libcxxutil/stringlist.h"

#include <cstdint>
#include <cstring>

#include "shared/indgen.h"

// Keeps reference-counted strings in a doubly linked list whose head, tail and count come from the
// ListLinks base. New texts are wrapped in a node and go in through appendNode, prependNode or
// insertNode; single removals go through erase, which unlinks before it deletes. Whole-list copies
// run through appendAll, while sort works on an array of the texts and writes them back into the
// existing nodes.
StringList::StringList(const StringList *other) { appendAll(other); }

void StringList::clear() {
  for (Node *n = head; n;) {
    Node *next = n->next;
    delete n;
    n = next;
  }
  // The nodes are deleted without being unlinked one by one, so the links are reset together here;
  // appendAll may run right after.
  forgetNodes();
}

void StringList::assign(const StringList *other) {
  // Without this, clear would free the very nodes that appendAll is about to copy.
  if (other == this) return;
  clear();
  appendAll(other);
}

StringList *StringList::clone(const StringList *other) {
  if (!other) return nullptr;
  return new StringList(other);
}

StringList::Node *StringList::appendNode(Node *node) { return linkTail(node); }

StringList::Node *StringList::prependNode(Node *node) { return linkHead(node); }

StringList::Node *StringList::insertNode(Node *position, Node *node) { return linkBefore(position, node); }

StringList::Node *StringList::append(const RcString &text) { return appendNode(new Node{text}); }
StringList::Node *StringList::append(const char *text) { return appendNode(new Node{RcString(text)}); }
StringList::Node *StringList::prepend(const RcString &text) { return prependNode(new Node{text}); }
StringList::Node *StringList::prepend(const char *text) { return prependNode(new Node{RcString(text)}); }

StringList::Node *StringList::appendConcat(const char *a, const char *b, const char *c) {
  Node *node = new Node;
  node->text.assignConcat(a, b, c);
  return appendNode(node);
}

StringList::Node *StringList::prependConcat(const char *a, const char *b, const char *c) {
  Node *node = new Node;
  node->text.assignConcat(a, b, c);
  return prependNode(node);
}

StringList::Node *StringList::insertBefore(Node *position, const RcString &text) {
  return insertNode(position, new Node{text});
}

StringList::Node *StringList::insertBefore(Node *position, const char *text) {
  return insertNode(position, new Node{RcString(text)});
}

StringList::Node *StringList::erase(Node *node) {
  // Read before the delete, since the node's own link is gone afterwards.
  Node *next = node->next;
  delete unlinkNode(node);
  return next;
}

void StringList::popFront() {
  if (head) erase(head);
}

void StringList::popBack() {
  if (tail) erase(tail);
}

void StringList::remove(const char *text) {
  // erase returns the successor, so the walk never reads a freed node.
  for (Node *n = head; n;) n = (n->text == text) ? erase(n) : n->next;
}

void StringList::remove(const RcString &text) {
  // Keep a reference: the text may be one of the nodes' own.
  RcString keep(text);
  remove(keep.c_str());
}

StringList::Node *StringList::find(const char *text) const {
  for (Node *n = head; n; n = n->next)
    if (n->text == text) return n;
  return nullptr;
}

// A null node searches for NULL, which matches the first null or empty text rather than failing at
// once.
StringList::Node *StringList::find(const Node *node) const { return find(node ? node->text.c_str() : nullptr); }

void StringList::removeAll(const StringList *other) {
  if (!other) return;
  // With other being this list every node finds at least itself, so the list
  // ends empty.
  for (Node *n = head; n;) {
    Node *next = n->next;
    // The lookup scans other from its head for every node, so the cost grows with the product of
    // the two lengths.
    if (other->find(n->text.c_str())) erase(n);
    n = next;
  }
}

void StringList::appendAll(const StringList *other) {
  if (!other) return;
  // Counted, so that appending a list to itself copies it once.
  int32_t n = other->count;
  Node *node = other->head;
  for (int32_t i = 0; i < n && node; ++i, node = node->next) append(node->text);
}

bool StringList::operator==(const StringList &other) const {
  // With equal counts both walks end together, so neither list can have unmatched nodes left over.
  if (count != other.count) return false;
  for (Node *a = head, *b = other.head; a && b; a = a->next, b = b->next)
    if (a->text != b->text) return false;
  return true;
}

int StringList::compareStrcmp(void *, const void *a, const void *b) {
  return strcmp(static_cast<const RcString *>(a)->c_str(), static_cast<const RcString *>(b)->c_str());
}

void StringList::sort(bool stable, bool unique, gen_compare_fn compare) {
  if (count < 2) return;
  int32_t n = count;
  RcString *array = new RcString[static_cast<size_t>(n)];
  int32_t i = 0;
  // The array holds its own references, so the nodes' texts can be overwritten later without
  // losing a string.
  for (Node *node = head; node && i < n; node = node->next) array[i++] = node->text;
  // An RcString is one pointer to its text, so the byte exchange moves it
  // whole.
  static_assert(sizeof(RcString) == 8, "sort moves strings as 8-byte elements");
  if (stable)
    gen_stable_qsort(nullptr, array, static_cast<size_t>(n), sizeof(RcString), compare, nullptr);
  else
    gen_qsort(nullptr, array, static_cast<size_t>(n), sizeof(RcString), compare, nullptr);
  int32_t kept = n;
  if (unique) {
    // k is the last kept slot and j the one examined. Sorted a a b b c becomes a b c in slots 0 to
    // 2, so kept is 3. Only neighbours are compared: equal texts that the comparator leaves apart
    // both survive.
    int32_t k = 0;
    for (int32_t j = 1; j < n; ++j) {
      if (array[j] != array[k]) {
        ++k;
        if (k != j) array[k] = array[j];
      }
    }
    kept = k + 1;
  }
  i = 0;
  // All n slots go back, including leftovers past kept; those land on the last nodes, which
  // popBack then removes. In the example above, two nodes go.
  for (Node *node = head; node && i < n; node = node->next) node->text = array[i++];
  for (int32_t surplus = n - kept; surplus > 0; --surplus) popBack();
  delete[] array;
}

void StringList::join(const char *separator, RcString *out) const {
  if (!head || !out) return;
  // Must be taken before extend lengthens the string, because it decides whether a leading
  // separator is needed.
  bool outEmpty = out->length() == 0;
  int64_t sepLength = separator ? static_cast<int64_t>(strlen(separator)) : 0;
  int64_t total = 0;
  for (Node *n = head; n; n = n->next) total += n->text.length();
  // Joining a and b with ", " needs 1 + 1 + 2 = 4 bytes; if out already holds x, a second
  // separator makes it 6, giving "x, a, b".
  if (separator) total += sepLength * (outEmpty ? count - 1 : count);
  // Lengths of the string classes are signed 32-bit; a result that would not
  // fit is treated like any other exhausted allocation.
  if (total > INT32_MAX - 16) gen_out_of_memory(static_cast<uint64_t>(total));
  // The copying below must write exactly total bytes from here, so its separator conditions have
  // to match the sum above.
  char *p = out->extend(static_cast<int>(total));
  if (!outEmpty && separator) {
    memcpy(p, separator, static_cast<size_t>(sepLength));
    p += sepLength;
  }
  for (Node *n = head; n; n = n->next) {
    if (separator && n != head) {
      memcpy(p, separator, static_cast<size_t>(sepLength));
      p += sepLength;
    }
    size_t len = static_cast<size_t>(n->text.length());
    memcpy(p, n->text.c_str(), len);
    p += len;
  }
}

void StringList::split(const RcString &separators, const RcString &text) {
  int len = text.length();
  if (len == 0) return;
  int setLength = separators.length();
  if (setLength == 0) {
    append(text);
    return;
  }
  // Read through a reference of our own: the text may be held only by a node
  // of this list.
  RcString keep(text);
  const char *t = keep.c_str();
  const char *d = separators.c_str();
  int start = 0;
  for (int i = 0; i < len; ++i) {
    // Each character of the set separates on its own. With the set ",;" the text "a,,b;" gives a
    // at index 1, nothing at index 2 because start is already 2, and b at index 4.
    if (!memchr(d, t[i], static_cast<size_t>(setLength))) continue;
    if (i > start) append(RcString(t + start, i - start));
    start = i + 1;
  }
  // The last piece has no separator after it to trigger the append in the loop.
  if (start < len) append(RcString(t + start, len - start));
}
