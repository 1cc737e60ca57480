// The ds_grid as far as the CSV reader needs it: a width x height table of
// cells in a table of grid slots.
//
// stand-in: cells hold a text or nothing (in place of script values, so no
// numbers, no collector proxy and no reference counting yet); there are no
// ds_grid built-ins, no other data structures and no DS_DestroyAll; the
// data-structure subsystem replaces this file.
#pragma once

#include <optional>
#include <string>
#include <vector>

class CDsGrid {
 public:
  CDsGrid(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // Stores a copy of the text into cell x + y × width, releasing the old
  // value; a cell outside the grid or a null text is ignored.
  void SetCell(int x, int y, const char* text);
  // The text of a cell, or null when the cell holds none or lies outside.
  const std::string* GetString(int x, int y) const;

 private:
  int width_;
  int height_;
  std::vector<std::optional<std::string>> cells_;
};

// The index of a new grid in the first free slot; -1 after reporting
// "ds_grid_create :: invalid ds_grid size (%d, %d)" for a negative or too
// large size.
int DS_CreateGrid(int width, int height);
// The grid in a slot, or null for a free or out-of-range slot.
CDsGrid* DS_GetGrid(int index);
// Destroys the grid in a slot and frees the slot.
void DS_DestroyGrid(int index);
int DS_GridSlotCount();
// Destroys every grid (engine shutdown, tests).
void DS_DestroyAllGrids();
