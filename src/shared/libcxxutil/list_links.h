// The links of a doubly linked list: head, tail, count, and the one home of
// linking a node in and out, for every list of the class-based code whose
// nodes carry next and prev pointers (PtrList, StringList), and the deletion
// of a singly linked chain without recursion. Only deleteChainInLoop frees
// nodes.
#pragma once

#include <cstdint>

template <typename Node>
struct ListLinks {
  Node *head = nullptr;
  Node *tail = nullptr;
  int32_t count = 0;

  // Links the node at the tail; returns it.
  Node *linkTail(Node *node) {
    node->next = nullptr;
    node->prev = tail;
    if (tail)
      tail->next = node;
    else
      head = node;
    tail = node;
    ++count;
    return node;
  }

  // Links the node at the head; returns it.
  Node *linkHead(Node *node) {
    node->prev = nullptr;
    node->next = head;
    if (head)
      head->prev = node;
    else
      tail = node;
    head = node;
    ++count;
    return node;
  }

  // Links the node before position (null: at the tail); returns it.
  Node *linkBefore(Node *position, Node *node) {
    if (!position) return linkTail(node);
    node->next = position;
    node->prev = position->prev;
    if (position->prev)
      position->prev->next = node;
    else
      head = node;
    position->prev = node;
    ++count;
    return node;
  }

  // Unlinks the node without freeing it; its own links keep their values.
  Node *unlinkNode(Node *node) {
    if (node->prev)
      node->prev->next = node->next;
    else
      head = node->next;
    if (node->next)
      node->next->prev = node->prev;
    else
      tail = node->prev;
    --count;
    return node;
  }

  // Empties the list without touching its nodes.
  void forgetNodes() {
    head = nullptr;
    tail = nullptr;
    count = 0;
  }
};

// Deletes the singly linked chain behind next, whose nodes would each delete
// their successor in their destructors: in a loop, each node cut loose
// first, so that the chain's length never becomes stack depth. next ends
// null.
template <typename Node>
void deleteChainInLoop(Node *&next) {
  Node *node = next;
  next = nullptr;
  while (node) {
    Node *after = node->next;
    node->next = nullptr;
    delete node;
    node = after;
  }
}
