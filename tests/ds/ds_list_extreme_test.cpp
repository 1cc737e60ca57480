// ds_list built-ins given positions at the ends of the integer range.
#include <climits>
#include <cmath>

#include "ds_list_fixture.h"

namespace ds_list_test {
namespace {

TEST_F(DsListTest, SetFarPastTheEndIsRefusedWithoutStorage) {
  struct Case {
    BuiltinHandler handler;
    double position;
  };
  const Case cases[] = {
      {F_DsListSet, INT32_MAX},    {F_DsListSet, INT32_MAX - 16.0}, {F_DsListSet, 1 << 30},
      {F_DsListSet, 1 << 27},      {F_DsListSetPre, INT32_MAX},     {F_DsListSetPost, INT32_MAX},
      {F_DsListSetPost, 1 << 30},
  };
  for (const Case& c : cases) {
    RValue list = NewList();
    AddReals(list, {1, 2});
    const std::string raised = RaisedBy([&] {
      RValue r = Call(c.handler, {list, Real(c.position), Real(9)});
      Release(&r);
    });
    EXPECT_TRUE(Contains(raised, "DS_LIST index is too large")) << c.position << ": " << raised;
    EXPECT_EQ(Reals(list), (std::vector<double>{1, 2})) << c.position;
    EXPECT_LE(ListOf(list)->Capacity(), 16) << c.position;
  }
}

// Positions past the 32-bit range, infinities and NaN name no element: each
// of them (2^32 + 1 and 1 - 2^32 keep a low word of 1) leaves the list as
// it was, and the calls that report a bad position report it.
TEST_F(DsListTest, PositionsPastTheIntegerRangeNameNoElement) {
  const double positions[] = {4294967297.0, 1.0 - 4294967296.0, 1e300, -1e300, HUGE_VAL, -HUGE_VAL, std::nan("")};
  struct Case {
    const char* what;
    BuiltinHandler handler;
    bool with_value;
    const char* error;  // "" when nothing is reported, else a part of the report for a position
                        // above (and below) the range
    const char* error_below;
  };
  const Case cases[] = {
      {"find_value", F_DsListFindValue, false, "", ""},
      {"is_map", F_DsListIsMap, false, "", ""},
      {"mark_as_list", F_DsListMarkAsList, false, "", ""},
      {"delete", F_DsListDelete, false, "", ""},
      {"insert", F_DsListInsert, true, "", ""},
      {"replace", F_DsListReplace, true, "Trying to access an out-of-bounds index", "out-of-bounds index"},
      {"set", F_DsListSet, true, "DS_LIST index is too large", "index is negative (-2147483648)"},
      {"set_pre", F_DsListSetPre, true, "DS_LIST index is too large", "index is negative (-2147483648)"},
  };
  for (const Case& c : cases) {
    for (double position : positions) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(position));
      RValue list = NewList();
      AddReals(list, {1, 2, 3});
      RValue result;
      RValue_SetUndefined(&result);
      const std::string raised = RaisedBy([&] {
        std::vector<RValue> args = {list, Real(position)};
        if (c.with_value) args.push_back(Real(9));
        result = Call(c.handler, std::move(args));
      });
      const bool above = position > 0;
      const char* error = above ? c.error : c.error_below;
      if (error[0] == '\0') {
        EXPECT_EQ(raised, "");
      } else {
        EXPECT_TRUE(Contains(raised, error)) << raised;
      }
      EXPECT_EQ(Reals(list), (std::vector<double>{1, 2, 3}));
      const CDsList* l = ListOf(list);
      for (int32_t i = 0; i < l->Count(); ++i) {
        EXPECT_EQ(l->Get(i)->kind, static_cast<uint32_t>(VALUE_REAL)) << i;  // no mark set
      }
      if (c.handler == F_DsListFindValue) {
        EXPECT_EQ(result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
      }
      Release(&result);
    }
  }
}

}  // namespace
}  // namespace ds_list_test
