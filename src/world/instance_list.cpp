/*
 * Links and unlinks instances through their own m_pNext and m_pPrev, so no nodes are allocated.
 * Each change of membership also marks the instance snapshots stale. Clear empties the list
 * through Forget before it handles the elements one by one.
 */
#include "world/instance_list.h"

#include "world/instance.h"
#include "world/instance_activation.h"

void CInstanceList::Append(CInstance* instance) {
  if (instance == nullptr) return;
  // Both links are overwritten, so the instance must already be out of any other list.
  instance->m_pNext = nullptr;
  instance->m_pPrev = m_pLast;
  if (m_pLast != nullptr) {
    m_pLast->m_pNext = instance;
  } else {
    m_pFirst = instance;
  }
  m_pLast = instance;
  ++m_count;
  Instance_MarkSnapshotsStale();
}

void CInstanceList::InsertHead(CInstance* instance) {
  if (instance == nullptr) return;
  instance->m_pPrev = nullptr;
  instance->m_pNext = m_pFirst;
  if (m_pFirst != nullptr) {
    m_pFirst->m_pPrev = instance;
  } else {
    m_pLast = instance;
  }
  m_pFirst = instance;
  ++m_count;
  Instance_MarkSnapshotsStale();
}

bool CInstanceList::Contains(const CInstance* instance) const {
  for (const CInstance* i = m_pFirst; i != nullptr; i = i->m_pNext) {
    if (i == instance) return true;
  }
  return false;
}

bool CInstanceList::Unlink(CInstance* instance) {
  if (instance == nullptr) return false;
  // Linked here when its neighbours (or the list's ends) point back at it.
  CInstance* prev = instance->m_pPrev;
  CInstance* next = instance->m_pNext;
  // An instance with two null links passes both tests only as the sole element, first and last at
  // once; an unlinked one fails here.
  const bool front_ok = prev != nullptr ? prev->m_pNext == instance : m_pFirst == instance;
  const bool back_ok = next != nullptr ? next->m_pPrev == instance : m_pLast == instance;
  if (!front_ok || !back_ok) return false;
  if (prev != nullptr) {
    prev->m_pNext = next;
  } else {
    m_pFirst = next;
  }
  if (next != nullptr) {
    next->m_pPrev = prev;
  } else {
    m_pLast = prev;
  }
  instance->m_pNext = nullptr;
  instance->m_pPrev = nullptr;
  --m_count;
  Instance_MarkSnapshotsStale();
  return true;
}

void CInstanceList::Clear() {
  CInstance* i = m_pFirst;
  // The list is already empty when the first instance is let go; the loop lives on the saved
  // pointer alone.
  Forget();
  while (i != nullptr) {
    CInstance* next = i->m_pNext;  // taken before the element goes
    i->m_pNext = nullptr;
    i->m_pPrev = nullptr;
    if (m_deleteMode == kRelease) Instance_LetGo(i);
    i = next;
  }
}

void CInstanceList::Forget() {
  m_pFirst = nullptr;
  m_pLast = nullptr;
  m_count = 0;
  Instance_MarkSnapshotsStale();
}
