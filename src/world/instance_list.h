// The doubly linked list of instances a room keeps twice, once for its
// active and once for its deactivated instances. The links are the
// instances' own `m_pNext` / `m_pPrev`, so an instance is in at most one
// such list at a time; every instance of a room is in exactly one of the
// room's two lists.
//
// Invariant: `m_count` equals the number of instances linked from `m_pFirst`.
// Unlink clears the instance's links, and only acts when its neighbours (or
// the list's ends) point back at it, so unlinking an instance a second time,
// or one that no list holds, changes nothing and leaves the count right.
// Which of a room's lists holds an instance is the room's business (its
// held-in-deactivated-list flag); Unlink is not told a wrong list.
#pragma once

#include <cstdint>

class CInstance;

struct CInstanceList {
  // How Clear disposes of the elements: 1 lets each go as a room does
  // (Instance_LetGo: out of the object container; the collector releases an
  // instance the engine made once nothing reaches it); 0 only unlinks them.
  enum DeleteMode : int32_t { kUnlinkOnly = 0, kRelease = 1 };

  CInstanceList() = default;
  CInstanceList(const CInstanceList&) = delete;
  CInstanceList& operator=(const CInstanceList&) = delete;

  CInstance* m_pFirst = nullptr;
  CInstance* m_pLast = nullptr;
  int32_t m_count = 0;
  int32_t m_deleteMode = kRelease;

  void Append(CInstance* instance);
  void InsertHead(CInstance* instance);
  // Linear scan.
  bool Contains(const CInstance* instance) const;
  // Takes the instance out when this list holds it; false (nothing changed)
  // otherwise.
  bool Unlink(CInstance* instance);
  // Every element unlinked (and let go in mode 1); head, tail and count 0.
  void Clear();
  // Forgets the elements without touching them (their links are left as
  // they are): the caller has already taken each one out.
  void Forget();
};
