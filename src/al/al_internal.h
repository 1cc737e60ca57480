// Helpers the AL layer's calls share: the current context under its mutex,
// and the doubly linked lists of sources and buffers.
#pragma once

#include <mutex>

#include "al/al.h"

// Runs `body` with the current context under its mutex; nothing without one.
template <typename Body>
void AL_WithContext(Body body) {
  ALCcontext_struct* context = alcGetCurrentContext();
  if (context == nullptr) return;
  std::lock_guard<std::mutex> hold(context->mutex);
  body(context);
}

template <typename Node>
void AL_ListAppend(Node*& head, Node*& tail, Node* node) {
  node->next = nullptr;
  node->prev = tail;
  if (tail != nullptr) tail->next = node; else head = node;
  tail = node;
}

template <typename Node>
void AL_ListUnlink(Node*& head, Node*& tail, Node* node) {
  if (node->prev != nullptr) node->prev->next = node->next; else head = node->next;
  if (node->next != nullptr) node->next->prev = node->prev; else tail = node->prev;
  node->prev = node->next = nullptr;
}

// Makes b (or none) the source's current buffer, keeping the buffers' counts
// of the sources that have them as current. Under the context's mutex.
inline void AL_SetCurrentBuffer(ALsource_struct* s, ALbuffer_struct* b) {
  if (s->currentBuffer == b) return;
  if (s->currentBuffer != nullptr) --s->currentBuffer->currentOf;
  if (b != nullptr) ++b->currentOf;
  s->currentBuffer = b;
}

// Makes b (or none) the head of the source's queue, keeping the buffers'
// counts of the sources whose queue they head. Under the context's mutex.
inline void AL_SetQueueHead(ALsource_struct* s, ALbuffer_struct* b) {
  if (s->queueHead == b) return;
  if (s->queueHead != nullptr) --s->queueHead->headOf;
  if (b != nullptr) ++b->headOf;
  s->queueHead = b;
}

// Takes b out of the source: out of its queue (and out of the processed
// count when it was before the current buffer) and, as its current buffer,
// on to the next one queued, or with none the source stopped with its queue
// processed. Under the context's mutex.
void AL_TakeBufferFromSource(ALsource_struct* s, ALbuffer_struct* b);
