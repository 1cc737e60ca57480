// stand-in: see background_table_stand_in.h.
#include "sprite/background_table_stand_in.h"

#include <memory>
#include <vector>

namespace {
// Keeps owned copies of backgrounds by index in one function-local vector, built on first use; an
// index outside it reads as null, like an empty entry.
std::vector<std::unique_ptr<CBackground>>& Table() {
  static std::vector<std::unique_ptr<CBackground>> table;
  return table;
}
}  // namespace

int32_t Background_Count() { return static_cast<int32_t>(Table().size()); }

const CBackground* Background_Get(int32_t index) {
  if (index < 0 || index >= Background_Count()) return nullptr;
  return Table()[static_cast<size_t>(index)].get();
}

void Background_Set(int32_t index, const CBackground* background) {
  if (index < 0) return;
  auto& table = Table();
  // Entries skipped by the growth stay null: index 5 on an empty table gives a count of 6.
  if (static_cast<size_t>(index) >= table.size()) table.resize(static_cast<size_t>(index) + 1);
  // The copy is made before the old entry is destroyed, so the source may be that same entry.
  table[static_cast<size_t>(index)] =
      background != nullptr ? std::make_unique<CBackground>(*background) : nullptr;
}

void Background_ResetTable() {
  // Destroys every entry, so pointers from Background_Get dangle afterwards.
  Table().clear();
  Table().shrink_to_fit();
}
