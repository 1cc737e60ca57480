// The sequences' slot table, for the few callers that look a sequence up
// in line (a number property's store); everyone else uses Sequence_Get.
#pragma once

#include <cstdint>

#include "sequence/sequence_model.h"
#include "sequence/slot_table.h"

namespace sequence_detail {
extern SlotTable<Sequence> g_sequences;
}  // namespace sequence_detail

// Sequence_Get in line: the sequence in that slot, or null.
inline Sequence* SequenceTable_Get(int32_t index) { return sequence_detail::g_sequences.Get(index); }
