// The layers' intrusive doubly linked list (a layer's elements, a room's
// layers). A record carries m_next (towards the back) and m_prev; the list has no
// nodes of its own, so a record is in at most one list at a time. Removing a
// record leaves its own links as they were.
#pragma once

#include <cstdint>

template <typename T>
struct LinkedList {
  T* first = nullptr;
  T* last = nullptr;
  int32_t count = 0;
  // What Clear does with the records: 0 keeps them, 1 and 3 delete them
  // (release, then memory), 2 frees their memory only.
  int32_t deleteMode = 1;

  void PushFront(T* r) {
    r->m_prev = nullptr;
    r->m_next = first;
    if (first) first->m_prev = r; else last = r;
    first = r;
    ++count;
  }
  void PushBack(T* r) {
    r->m_next = nullptr;
    r->m_prev = last;
    if (last) last->m_next = r; else first = r;
    last = r;
    ++count;
  }
  // `at` null: at the front.
  void InsertAfter(T* at, T* r) {
    if (at == nullptr) { PushFront(r); return; }
    r->m_prev = at;
    r->m_next = at->m_next;
    if (at->m_next) at->m_next->m_prev = r; else last = r;
    at->m_next = r;
    ++count;
  }
  // `at` null: at the back.
  void InsertBefore(T* at, T* r) {
    if (at == nullptr) { PushBack(r); return; }
    r->m_next = at;
    r->m_prev = at->m_prev;
    if (at->m_prev) at->m_prev->m_next = r; else first = r;
    at->m_prev = r;
    ++count;
  }
  bool Remove(T* r) {
    if (r->m_prev) r->m_prev->m_next = r->m_next; else first = r->m_next;
    if (r->m_next) r->m_next->m_prev = r->m_prev; else last = r->m_prev;
    --count;
    return true;
  }
  // Links the ready-made run [a .. b] of n records (already linked a..b
  // through their own links) before `at` (null: at the back).
  void SpliceRunBefore(T* at, T* a, T* b, int32_t n) {
    if (at == nullptr) {
      a->m_prev = last;
      b->m_next = nullptr;
      if (last) last->m_next = a; else first = a;
      last = b;
    } else {
      a->m_prev = at->m_prev;
      b->m_next = at;
      if (at->m_prev) at->m_prev->m_next = a; else first = a;
      at->m_prev = b;
    }
    count += n;
  }
  // After `at` (null: at the front).
  void SpliceRunAfter(T* at, T* a, T* b, int32_t n) {
    SpliceRunBefore(at == nullptr ? first : at->m_next, a, b, n);
  }
  // Forgets every record without touching them.
  void Forget() { first = last = nullptr; count = 0; }
};
