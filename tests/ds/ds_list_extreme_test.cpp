// ds_list built-ins given positions at the ends of the integer range.
#include <climits>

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

}  // namespace
}  // namespace ds_list_test
