// The method cache: the unbound method value that `method` made for a
// function index, so that asking twice for the same function gives the same
// method object (the built-ins that take a function argument share it
// through ZZGetMethod).
//
// A cached method is also entered in the game's object container, which keeps
// it alive; without a container nothing is cached (the method could be
// collected behind the cache's back). A lookup hands a method out only while
// the container still holds it, and the cache is emptied whenever the built-in
// prototypes are forgotten (game end, engine restart, test resets), so a
// cached method is never used after its object has been freed.
//
// Main thread only; no lock.
#pragma once

#include <cstdint>

class CMethod;

// The cached method for the function index, or null.
CMethod* MethodCache_Find(int32_t functionIndex);
// Caches the method under the index (replacing an older entry) and enters it
// in the game's object container. Does nothing without a container or for a
// null method.
void MethodCache_Insert(int32_t functionIndex, CMethod* method);
// Number of cached methods (tests).
uint32_t MethodCache_Count();
// Empties the cache and frees its storage (the methods are left to the
// collector).
void MethodCache_Reset();
