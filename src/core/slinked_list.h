// Iteration over the engine's singly linked lists. An iterator is a pointer to
// the current node (null at the end). A node starts with the link to the next
// node and holds its element pointer after two pointer-sized fields.
#pragma once

template <typename T>
struct SLinkedListNode {
  SLinkedListNode* next = nullptr;
  void* link = nullptr;  // the list's second link field (unused by iteration)
  T* element = nullptr;
};

template <typename T>
using SLinkedListIterator = SLinkedListNode<T>*;

// The element of the current node, or null at the end.
template <typename T>
inline T* SLinkedList_Current(const SLinkedListIterator<T>& iterator) {
  return iterator != nullptr ? iterator->element : nullptr;
}

// Advances to the next node and returns its element; null at the end (an
// iterator already at the end stays there).
template <typename T>
inline T* SLinkedList_Next(SLinkedListIterator<T>& iterator) {
  if (iterator == nullptr) return nullptr;
  iterator = iterator->next;
  return iterator != nullptr ? iterator->element : nullptr;
}
