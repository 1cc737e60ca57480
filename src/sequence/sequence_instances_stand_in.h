// The sequence table and the sequence-instance table, as far as the layer
// element built-ins reach into them: a sequence's length, and an instance's
// head, direction, speed scale and its paused and finished flags.
//
// stand-in: sequences and their instances are not built yet (no tracks,
// evaluation, events or struct values). The sequence table holds the
// lengths that tests and tools put there; the instance table owns plain
// records; events only count; pause and play flip the paused flag.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

struct CRoom;
struct CLayerSequenceElement;

struct SequenceInstanceRecord {
  int32_t sequenceIndex = -1;
  float headPosition = 0.0f;
  float lastHeadPosition = 0.0f;
  float headDirection = 1.0f;
  float speedScale = 1.0f;
  uint8_t paused = 0;
  uint8_t finished = 0;
};

// ---- Sequences --------------------------------------------------------------------
// Puts a sequence of that length at an index (grows the table).
void Sequence_StandInSet(int32_t index, float length);
// True when the index names a sequence.
bool Sequence_Exists(int32_t index);
// The length in frames; 0 when the index names none.
float Sequence_GetLength(int32_t index);
// The sequence an argument names: a ref's index or a plain index (struct
// values, names and the ref type test are not built). -1 when none.
int32_t Sequence_FromArgument(const RValue* arg);

// ---- Instances ------------------------------------------------------------------------
// A new instance of the sequence; its index in the table (-1 when out of memory).
int32_t SequenceInstance_New(int32_t sequence_index);
// The instance at an index; null when the index is outside or the entry empty.
SequenceInstanceRecord* SequenceInstance_Get(int32_t index);
void SequenceInstance_Free(int32_t index);
int32_t SequenceInstance_TableCount();
void SequenceInstance_Pause(SequenceInstanceRecord* instance);
void SequenceInstance_Play(SequenceInstanceRecord* instance);
// Runs one of the instance's events (kind 1: "event_destroy"); counts them.
void SequenceInstance_RunEvent(SequenceInstanceRecord* instance, int32_t kind);
int32_t SequenceInstance_EventCount();

// Element hooks for Layer_SetSequenceHooks: activation makes an instance of
// the element's sequence (none when the sequence does not exist), removal
// frees it.
bool SequenceInstance_CreateForElement(CRoom* room, CLayerSequenceElement* element);
void SequenceInstance_FreeForElement(CRoom* room, CLayerSequenceElement* element);

// Empties both tables and the event count.
void SequenceInstances_StandInReset();
