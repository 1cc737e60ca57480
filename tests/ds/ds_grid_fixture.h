// What the ds_grid tests share: a clean value subsystem and store for every
// test, handler calls with argument arrays, and a compact text of a grid's
// cells.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/random.h"
#include "ds/ds_gc_proxy.h"
#include "ds/ds_grid.h"
#include "ds/ds_grid_functions.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"
#include "engine/builtin_registration.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/value_fixture.h"

namespace ds_grid_test {

using convert_test::Contains;
using convert_test::RaisedBy;

class DsGridTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    DS_ResetTables();
    DS_SetPrecision(1e-08);
    Random_Reset();
  }
  void TearDown() override {
    BuiltinFunction_SetValidating(true);
    DS_ResetTables();
    Error_ResetState();
    Random_Reset();
    ValueTest::TearDown();
  }

  // Calls a handler as the interpreter does and releases the arguments; the
  // caller releases the result (Drop).
  static RValue Call(BuiltinHandler handler, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    struct ReleaseArgs {
      std::vector<RValue>& args;
      ~ReleaseArgs() {
        for (RValue& a : args) Drop(&a);
      }
    } release{args};
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    return result;
  }
  static void Run(BuiltinHandler handler, std::vector<RValue> args) {
    RValue r = Call(handler, std::move(args));
    Drop(&r);
  }
  static RValue Ref(int32_t index) {
    RValue v;
    RValue_SetDsRef(&v, DS_KIND_GRID, index);
    return v;
  }
  static int32_t NewGrid(int32_t w, int32_t h) {
    RValue r = Call(F_DsGridCreate, {Real(w), Real(h)});
    return RValue_RefIndex(&r);
  }
  static CDsGrid* Grid(int32_t index) { return DS_GetGrid(index); }
  static void SetCell(int32_t g, int32_t x, int32_t y, RValue v) {
    RValue r = Call(F_DsGridSet, {Ref(g), Real(x), Real(y), v});
    Drop(&r);
  }
  // One cell as text: numbers %g, strings in quotes, u for undefined, k<n>
  // for other kinds.
  static std::string CellText(const RValue* v) {
    char buf[64];
    switch (RValue_GetKind(v)) {
      case VALUE_REAL:
        std::snprintf(buf, sizeof buf, "%g", v->val);
        return buf;
      case VALUE_STRING:
        return "'" + std::string(RValue_GetStringOrEmpty(v)) + "'";
      case VALUE_UNDEFINED:
        return "u";
      default:
        std::snprintf(buf, sizeof buf, "k%u", RValue_GetKind(v));
        return buf;
    }
  }
  // Rows separated by "/", cells by " ".
  static std::string Dump(int32_t g) {
    const CDsGrid* grid = Grid(g);
    if (grid == nullptr) return "none";
    std::string out;
    for (int32_t y = 0; y < grid->Height() && grid->HasCells(); ++y) {
      if (y > 0) out += "/";
      for (int32_t x = 0; x < grid->Width(); ++x) {
        if (x > 0) out += " ";
        out += CellText(grid->Cell(x, y));
      }
    }
    return out;
  }
  // Fills a grid from rows of numbers.
  static int32_t GridOf(const std::vector<std::vector<double>>& rows) {
    const int32_t g = NewGrid(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y) {
      for (size_t x = 0; x < rows[y].size(); ++x) {
        SetCell(g, static_cast<int32_t>(x), static_cast<int32_t>(y), Real(rows[y][x]));
      }
    }
    return g;
  }
  static std::string ResultText(RValue r) {
    std::string t = CellText(&r);
    Drop(&r);
    return t;
  }
};

}  // namespace ds_grid_test
