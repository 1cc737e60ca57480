// The element-access built-ins of arrays and the offset/length rule the array
// built-ins share.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "array_test_support.h"
#include "builtins/array_range.h"
#include "value/convert.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "support/struct_values.h"

namespace {

using array_test::ArrayBuiltinTest;
using interp_test::Format;

// ---- Array_ResolveRange -------------------------------------------------------

TEST(ArrayResolveRange, ForwardBackwardNegativeAndFractional) {
  // offset and count are the inputs, a negative count meaning backward; start, n and step are the
  // expected range. Offset 5 with count -3 on five elements covers positions 5, 4 and 3. Position
  // 5 does not exist, so the range starts at 4 with two elements. Offset -1.5 becomes 3.5, which
  // truncates to start 3, and the 1.5 left up to the end truncates to one element.
  const struct {
    const char* label;
    int64_t length;
    double offset, count;
    int64_t start, n, step;
  } cases[] = {
      {"whole array", 5, 0, 5, 0, 5, 1},
      {"forward cut at the end", 5, 3, 10, 3, 2, 1},
      {"negative offset counts from the end", 5, -2, 10, 3, 2, 1},
      {"offset below -length starts at 0", 5, -9, 2, 0, 2, 1},
      {"backward", 5, 3, -2, 3, 2, -1},
      {"backward cut at position 0", 5, 1, -10, 1, 2, -1},
      {"backward from the end position loses one", 5, 5, -3, 4, 2, -1},
      {"backward from far past the end", 5, 100, -1, 4, 0, -1},
      {"backward from the end of an empty array", 0, 0, -1, 0, 0, -1},
      {"fractional offset and length truncate", 5, 1.9, 2.9, 1, 2, 1},
      {"fractional negative offset in real arithmetic", 5, -1.5, 10, 3, 1, 1},
      {"forward zero length", 5, 2, 0, 2, 0, 1},
      {"offset past the end forward", 5, 9, 3, 5, 0, 1},
      {"NaN reads as zero", 5, NAN, NAN, 0, 0, 1},
  };
  for (const auto& c : cases) {
    const ArrayRange r = Array_ResolveRange(c.length, c.offset, c.count);
    EXPECT_EQ(r.start, c.start) << c.label;
    EXPECT_EQ(r.count, c.n) << c.label;
    EXPECT_EQ(r.step, c.step) << c.label;
    // Every position of the range lies inside the array.
    for (int64_t k = 0; k < r.count; ++k) {
      // An empty range never gets here, so its start may lie outside the array, such as 5 for a
      // forward offset past the end or 0 in an empty array.
      const int64_t p = r.start + k * r.step;
      EXPECT_TRUE(p >= 0 && p < c.length) << c.label << " position " << p;
    }
  }
}

// ---- Lengths ----------------------------------------------------------------------

TEST_F(ArrayBuiltinTest, Lengths) {
  // Element 0 is a row of three and element 1 a plain number, so the two-dimensional lengths below
  // meet both a row and something that is not one.
  RValue nested = Values({Nums({1, 2, 3}), Real(5)});
  EXPECT_EQ(Call("array_length", {Real(4)}).val, 0.0);
  EXPECT_EQ(Call("array_length", {nested}).val, 2.0);
  EXPECT_EQ(Call("array_length_1d", {Nums({1, 2, 3, 4})}).val, 4.0);
  // An array value can carry a null record pointer. Its length is 0, and no error is raised.
  RValue noRecord;
  RValue_SetArray(&noRecord, nullptr);
  EXPECT_EQ(Call("array_length", {noRecord}).val, 0.0);

  // The second argument picks the row. A slot holding a number, a row past the end and a negative
  // row all give 0 rather than an error.
  EXPECT_EQ(Call("array_length_2d", {nested, Real(0)}).val, 3.0);
  EXPECT_EQ(Call("array_length_2d", {nested, Real(1)}).val, 0.0);
  EXPECT_EQ(Call("array_length_2d", {nested, Real(2)}).val, 0.0);
  EXPECT_EQ(Call("array_length_2d", {nested, Real(-1)}).val, 0.0);

  // The height is the outer length. A surplus argument or a value that is not an array gives 0.
  EXPECT_EQ(Call("array_height_2d", {nested}).val, 2.0);
  EXPECT_EQ(Call("array_height_2d", {nested, Real(0)}).val, 0.0);
  EXPECT_EQ(Call("array_height_2d", {Str("x")}).val, 0.0);
}

// ---- array_get --------------------------------------------------------------------

TEST_F(ArrayBuiltinTest, GetReadsCopiesAndReportsOutOfRange) {
  RValue a = Values({Real(1), Str("two"), Real(3)});
  const RValue s = Call("array_get", {a, Real(1)});
  ASSERT_EQ(s.kind, VALUE_STRING);
  EXPECT_STREQ(RefString_Text(s.pRefString), "two");
  EXPECT_EQ(Call("array_get", {Ptr(&a), Real(2)}).val, 3.0);  // through a slot reference

  std::string errors = ErrorsOfCall("array_get", {a, Real(5)});
  EXPECT_NE(errors.find("array_get :: Index [5] out of range [3]"), std::string::npos) << errors;
  errors = ErrorsOfCall("array_get", {a, Real(-1)});
  EXPECT_NE(errors.find("array_get :: Index [-1] out of range [3]"), std::string::npos) << errors;
  EXPECT_EQ(a.pRefArray->length, 3);  // reading never grows

  errors = ErrorsOfCall("array_get", {Real(1), Real(0)});
  EXPECT_NE(errors.find("array_get :: argument 0 is not an array 0(00000000)"), std::string::npos) << errors;
  // An array value without a record is not treated as an empty array here: it gets the argument
  // count report, not the index one.
  RValue noRecord;
  RValue_SetArray(&noRecord, nullptr);
  errors = ErrorsOfCall("array_get", {noRecord, Real(0)});
  EXPECT_NE(errors.find("array_get :: takes 2 arguments"), std::string::npos) << errors;
}

// array_get of each index argument against the element read itself
// (RValue_GetElement with the argument's int32): the same value, kind word
// and flags, the same report, the array stamped with the current owner,
// the index error and the element owner left as the read leaves them
// (elements holding a reference, and reads that fail, take the checked
// form).
TEST_F(ArrayBuiltinTest, GetGivesWhatTheElementReadGives) {
  // The elements differ in what a careless copy would lose: the int32 must keep its kind instead
  // of turning into a real, and this one must keep its flags.
  RValue flagged;
  RValue_SetReal(&flagged, 4.5);
  flagged.flags = 3;
  RValue i32;
  RValue_SetInt32(&i32, 20);
  RValue undefined;
  RValue_SetUndefined(&undefined);
  RValue a = Values({Real(10), i32, flagged, undefined, Str("five")});
  CScriptObject* const owner = NewStruct();
  // Fractions truncate toward zero, so 1.9 reads element 1, 4.9999 element 4 and -0.5 element 0.
  // The values 4294967297 and -4294967295 both have a low 32-bit word of 1, so wrapping instead of
  // saturating would wrongly read element 1.
  const double kIndices[] = {0,   1,    2,     3,   4,       1.9,  -0.5, 4.9999,  5,
                             -1,  NAN,  1e300, -1e300, 4294967297.0, 2147483648.0, -0.0,
                             -2147483648.0, -4294967295.0, -HUGE_VAL};
  for (const double d : kIndices) {
    const std::string name = Format("index %.17g", d);
    // The shared state is set to the opposite of what a good read leaves: no creator, an index
    // error pending and an element owner present. A read that forgot to stamp the array or to
    // clear either of the others would show up.
    a.pRefArray->pCreator = nullptr;
    Array_State().currentArrayOwner = owner;
    Array_State().indexError = true;
    Array_State().elementOwner = owner;
    RValue got;
    RValue_SetUndefined(&got);
    // When the call raises, the assignment does not happen and got stays undefined.
    const std::string errors = ErrorsOf([&] { got = Call("array_get", {a, Real(d)}); });
    EXPECT_EQ(a.pRefArray->pCreator, owner) << name;
    // These are saved at once because the comparison read below uses the same shared state and
    // would overwrite them.
    const bool got_error = Array_State().indexError;
    const CScriptObject* const got_owner = Array_State().elementOwner;

    a.pRefArray->pCreator = nullptr;
    Array_State().indexError = false;
    RValue want;
    RValue_SetUndefined(&want);
    // The index saturates (2^32 + 1 is past the end, not element 1); NaN and
    // numbers at or below -2^31 stop one above the lowest integer, which
    // names the value itself rather than an element.
    const int32_t saturated = Real_ToInt32Saturated(d);
    const int32_t index = saturated == ARRAY_INDEX_NONE ? ARRAY_INDEX_NONE + 1 : saturated;
    const bool read = RValue_GetElement(&want, &a, nullptr, index, false, false);
    EXPECT_EQ(errors.empty(), read) << name << ": " << errors;
    EXPECT_EQ(got_error, !read) << name;
    // A failed read raises (the error unwinds past the result) and leaves the
    // element owner as it was.
    const bool element = read;
    EXPECT_EQ(got_owner, element ? nullptr : owner) << name;
    // After a failed read there is no element to compare; the error and the owner have been
    // checked already.
    if (!read) continue;
    EXPECT_EQ(got.kind, want.kind) << name;
    EXPECT_EQ(got.flags, want.flags) << name;
    // Comparing the raw 64 bits instead of val also covers the elements that hold no real number.
    EXPECT_EQ(got.v64, want.v64) << name;
    // The direct read gave want a reference of its own, which has to be released here. A string in
    // got is left alone, since Call releases it later and freeing it here would do so twice.
    if (RValue_IsRefKind(want.kind)) RValue_Free(&want);
    // (Call keeps the strings it gives until the test ends.)
    if (RValue_IsRefKind(got.kind) && RValue_GetKind(got) != VALUE_STRING) RValue_Free(&got);
  }
  // The current owner outlives this test's locals; without the reset, arrays made later would be
  // stamped with this struct.
  Array_State().currentArrayOwner = nullptr;
}

// With true as a third argument the result is a pointer to the element's own slot instead of a
// copy. The element is turned into an array on the way, so the 8 is lost and an empty array takes
// its place.
TEST_F(ArrayBuiltinTest, GetInReferenceModeMakesTheElementAnArray) {
  RValue a = Nums({7, 8});
  const RValue ref = Call("array_get", {a, Real(1), Bool(true)});
  ASSERT_EQ(ref.kind, VALUE_PTR);
  EXPECT_EQ(ref.ptr, &a.pRefArray->pElements[1]);
  EXPECT_EQ(a.pRefArray->pElements[1].kind, VALUE_ARRAY);
  EXPECT_EQ(Show(a), "[7,[]]");
}

// ---- array_set and its pre/post forms ---------------------------------------------

TEST_F(ArrayBuiltinTest, SetGrowsWithZerosAndReportsNegativeIndex) {
  // Passing the array copies the value but shares the record, so a store made by the call is
  // visible through the local variable. Writing index 5 into three elements grows the array to
  // six, with zeros at 3 and 4.
  RValue a = Nums({1, 2, 3});
  EXPECT_EQ(ErrorsOfCall("array_set", {a, Real(5), Real(9)}), "");
  EXPECT_EQ(Show(a), "[1,2,3,0,0,9]");

  // Only indices past the end grow the array. A negative one is reported with the current length,
  // and nothing is stored.
  RValue b = Nums({1, 2, 3});
  std::string errors = ErrorsOfCall("array_set", {b, Real(-1), Real(9)});
  EXPECT_NE(errors.find("array_set :: variable Index [-1] out of range [3]"), std::string::npos) << errors;
  EXPECT_EQ(Show(b), "[1,2,3]");

  EXPECT_EQ(ErrorsOfCall("array_set", {Ptr(&b), Real(0), Real(4)}), "");
  EXPECT_EQ(Show(b), "[4,2,3]");
}

// The messages do not simply repeat the name called: array_set_2D reports as array_set_2d. In the
// last case four arguments are given, but the array comes through a slot reference, which
// array_set_2D accepts and its post form answers with the argument count report.
TEST_F(ArrayBuiltinTest, SetMessagesForCountAndKind) {
  RValue a = Nums({1});
  const struct {
    const char* name;
    std::vector<RValue> args;
    const char* message;
  } cases[] = {
      {"array_set", {a, Real(0)}, "array_set :: takes 3 arguments"},
      {"array_set", {Real(1), Real(0), Real(2)}, "array_set :: argument 0 is not an array"},
      {"array_set_pre", {a, Real(0), Real(1), Real(2)}, "array_set_pre :: takes 3 arguments"},
      {"array_set_pre", {Str("a"), Real(0), Real(1)}, "array_set_pre :: argument 0 is not an array"},
      {"array_set_pre", {a, Real(-2), Real(1)}, "array_set_pre :: variable Index [-2] out of range [1]"},
      {"array_get_2D", {a, Real(0)}, "array_get_2D :: takes 3 arguments"},
      {"array_get_2D", {Real(0), Real(0), Real(0)}, "array_get_2D :: argument 0 is not an array"},
      {"array_set_2D", {a, Real(0), Real(0)}, "array_set_2d :: takes 4 arguments"},
      {"array_set_2D", {Real(0), Real(0), Real(0), Real(0)}, "array_set_2d :: argument 0 is not an array"},
      {"array_set_2D_pre", {a, Real(0), Real(0)}, "array_set_2d_pre :: takes 4 arguments"},
      {"array_set_2D_pre", {Real(0), Real(0), Real(0), Real(0)}, "array_set_2d_pre :: argument 0 is not an array"},
      {"array_set_2D_post", {a, Real(0), Real(0)}, "array_set_2d_post :: takes 4 arguments"},
      {"array_set_2D_post", {Real(0), Real(0), Real(0), Real(0)}, "array_set_2d_post :: argument 0 is not an array"},
      {"array_set_2D_post", {Ptr(&a), Real(0), Real(0), Real(0)}, "array_set_2d_post :: takes 4 arguments"},
  };
  for (const auto& c : cases) {
    const std::string errors = ErrorsOfCall(c.name, c.args);
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.name << ": " << errors;
  }
  // The cases share one array, so this single check covers all of the refused calls.
  EXPECT_EQ(Show(a), "[1]");
}

// Indices, sizes and positions past the 32-bit range, infinities and NaN name
// no element and no small size (2^32 + k keeps a low word of k; -2^31 is the
// index that names the value itself): each call on [10,20,30] reports, and
// the array stays as it was.
TEST_F(ArrayBuiltinTest, NumbersPastTheIntegerRangeNameNoElement) {
  // Adding 1 or 2 to 2^32 leaves a low 32-bit word of 1 or 2, which a wrapping conversion would
  // take for a valid index or size. Saturation gives 2147483647 instead, the number the messages
  // show. At the low end the limit is -2147483647, one above the lowest integer.
  const double two32 = 4294967296.0;
  const struct {
    const char* name;
    std::vector<double> args;  // after the array
    const char* message;
  } cases[] = {
      {"array_get", {two32 + 1}, "array_get :: Index [2147483647] out of range [3]"},
      {"array_get", {1 - two32}, "array_get :: Index [-2147483647] out of range [3]"},
      {"array_get", {2147483648.0}, "array_get :: Index [2147483647] out of range [3]"},
      {"array_get", {-2147483648.0}, "array_get :: Index [-2147483647] out of range [3]"},
      {"array_get", {NAN}, "array_get :: Index [-2147483647] out of range [3]"},
      {"array_get", {-HUGE_VAL}, "array_get :: Index [-2147483647] out of range [3]"},
      {"array_set", {two32 + 1, 9}, "array_set :: variable Index [2147483647] out of range [3]"},
      {"array_set", {-2147483648.0, 9}, "array_set :: variable Index [-2147483647] out of range [3]"},
      {"array_set_pre", {NAN, 9}, "array_set_pre :: variable Index [-2147483647] out of range [3]"},
      {"array_set_post", {two32 + 2, 9}, "array_set_post :: variable Index [2147483647] out of range [3]"},
      {"array_get_2D", {two32, 0}, "array_get_2d :: variable Index [2147483647] out of range [3]"},
      {"array_resize", {two32 + 2}, "array_resize :: size [2147483647] out of range"},
      {"array_insert", {two32 + 1, 9}, "array_insert :: variable Index [2147483647] out of range [3]"},
  };
  for (const auto& c : cases) {
    // A new array for each case keeps a wrong store in one from spoiling the check of the next.
    RValue a = Nums({10, 20, 30});
    std::vector<RValue> args = {a};
    for (double d : c.args) args.push_back(Real(d));
    const std::string errors = ErrorsOfCall(c.name, args);
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.name << " " << c.args[0] << ": " << errors;
    EXPECT_EQ(Show(a), "[10,20,30]") << c.name << " " << c.args[0];
  }
  // array_create: no 2-element array from 2^32 + 2.
  const std::string errors = ErrorsOfCall("array_create", {Real(two32 + 2)});
  EXPECT_NE(errors.find("array_create :: size [2147483647] out of range"), std::string::npos) << errors;
}

// The pre form returns the value just stored, here 20, and the post form the value that was there
// before, here the 3 that 30 replaces.
TEST_F(ArrayBuiltinTest, SetPreAndPostResults) {
  RValue a = Nums({1, 2, 3});
  EXPECT_EQ(Call("array_set_pre", {a, Real(1), Real(20)}).val, 20.0);
  EXPECT_EQ(Call("array_set_post", {a, Real(2), Real(30)}).val, 3.0);
  EXPECT_EQ(Show(a), "[1,20,30]");

  // The post form never grows: the read fails first.
  const std::string errors = ErrorsOfCall("array_set_post", {a, Real(3), Real(4)});
  EXPECT_NE(errors.find("array_set_post :: variable Index [3] out of range [3]"), std::string::npos) << errors;
  EXPECT_EQ(Show(a), "[1,20,30]");

  // The post form reads before it stores, so a value that is not an array is reported in the words
  // of the read and not as a bad argument 0.
  const std::string notArray = ErrorsOfCall("array_set_post", {Real(1), Real(0), Real(4)});
  EXPECT_NE(notArray.find("trying to index a variable which is not an array"), std::string::npos) << notArray;
}

// A valueOf that throws to a handler outside, giving 0.
void ThrowingValueOf(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // No C++ exception is thrown: the flag is set and the function returns normally. The caller has
  // to check the flag after converting, because the 0 given back is a valid index and would
  // otherwise be used.
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(r, 0);
}

TEST_F(ArrayBuiltinTest, SetsWhoseIndexThrowsStoreNothing) {
  // The index's valueOf throws to a handler outside: nothing is stored.
  const struct {
    // The position counts from the array as argument 0, so in the two-dimensional forms 1 is the
    // row and 2 the column.
    const char* name;
    size_t at;  // the index argument that throws
    bool rows;  // a two-dimensional form
  } cases[] = {
      {"array_set", 1, false},      {"array_set_pre", 1, false},   {"array_set_post", 1, false},
      {"array_set_2D", 1, true},    {"array_set_2D", 2, true},     {"array_set_2D_pre", 2, true},
      {"array_set_2D_post", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.at));
    RValue a = c.rows ? Values({Nums({1, 2})}) : Nums({1, 2});
    // The call is first built with valid arguments, index 0 and value 9, and then only the index
    // under test is replaced. The throw is therefore the one thing that can stop the store.
    std::vector<RValue> args{a, Real(0)};
    if (c.rows) args.push_back(Real(0));
    args.push_back(Real(9));
    args[c.at] = StructWithValueOf(ThrowingValueOf);
    Call(c.name, args);
    // The built-in must leave the flag set so that the throw still reaches its handler. The state
    // is global, so it is reset before the next case, which would otherwise start with a throw
    // pending.
    EXPECT_TRUE(Exception_HandlerFound());
    Exception_ResetState();
    // Had the flag been ignored, the returned 0 would have been used as the index and the first
    // element would now be 9.
    EXPECT_EQ(Show(a), c.rows ? "[[1,2]]" : "[1,2]");
  }
}

TEST_F(ArrayBuiltinTest, StoresIntoAnImmutableArrayAreRefused) {
  RValue a = Nums({1, 2});
  // The flag sits on the shared record, not on the value, so the copy passed in the argument list
  // is refused as well.
  a.pRefArray->flags |= ARRAY_FLAG_IMMUTABLE;
  for (const char* name : {"array_set", "array_set_pre"}) {
    const std::string errors = ErrorsOfCall(name, {a, Real(0), Real(5)});
    EXPECT_NE(errors.find("Unable to write to immutable array"), std::string::npos) << name << errors;
  }
  EXPECT_EQ(Show(a), "[1,2]");
}

// ---- Two-dimensional access ----------------------------------------------------

TEST_F(ArrayBuiltinTest, Get2D) {
  RValue a = Values({Nums({1, 2, 3}), Real(5)});
  EXPECT_EQ(Call("array_get_2D", {a, Real(0), Real(2)}).val, 3.0);
  EXPECT_EQ(Call("array_get_2D", {Ptr(&a), Real(0), Real(1)}).val, 2.0);
  // Three failures are told apart: a slot that holds no row, a column past the end, reported with
  // the row's length of 3, and a row past the end, reported with the outer length of 2.
  std::string errors = ErrorsOfCall("array_get_2D", {a, Real(1), Real(0)});
  EXPECT_NE(errors.find("array_get_2D :: first referenced entry is not an array"), std::string::npos) << errors;
  errors = ErrorsOfCall("array_get_2D", {a, Real(0), Real(3)});
  EXPECT_NE(errors.find("array_get_2d :: variable Index [3] out of range [3]"), std::string::npos) << errors;
  errors = ErrorsOfCall("array_get_2D", {a, Real(2), Real(0)});
  EXPECT_NE(errors.find("array_get_2d :: variable Index [2] out of range [2]"), std::string::npos) << errors;
}

// Both dimensions grow. Row 4 in an array of two fills slots 2 and 3 with zeros and puts a new row
// in slot 4. Later, column 2 of slot 0 replaces the number 1 with a row padded by two zeros.
TEST_F(ArrayBuiltinTest, Set2DGrowsTheOuterArrayAndMakesRows) {
  RValue a = Nums({1, 2});
  EXPECT_EQ(ErrorsOfCall("array_set_2D", {a, Real(4), Real(0), Real(9)}), "");
  EXPECT_EQ(Show(a), "[1,2,0,0,[9]]");
  // A slot holding a number becomes a row.
  EXPECT_EQ(ErrorsOfCall("array_set_2D", {Ptr(&a), Real(0), Real(2), Real(7)}), "");
  EXPECT_EQ(Show(a), "[[0,0,7],2,0,0,[9]]");

  // The range in the report belongs to the dimension that failed: 5 is the outer length, 3 the
  // length of row 0 after the stores above.
  std::string errors = ErrorsOfCall("array_set_2D", {a, Real(-1), Real(0), Real(1)});
  EXPECT_NE(errors.find("array_set_2d :: variable Index [-1] out of range [5]"), std::string::npos) << errors;
  errors = ErrorsOfCall("array_set_2D", {a, Real(0), Real(-3), Real(1)});
  EXPECT_NE(errors.find("array_set_2d :: variable Index [-3] out of range [3]"), std::string::npos) << errors;

  // An array without a record is left alone.
  RValue noRecord;
  // Unlike array_get, which reports such a value, this form neither stores nor raises an error.
  RValue_SetArray(&noRecord, nullptr);
  EXPECT_EQ(ErrorsOfCall("array_set_2D", {noRecord, Real(0), Real(0), Real(1)}), "");
}

TEST_F(ArrayBuiltinTest, Set2DPreAndPost) {
  RValue a = Values({Nums({1, 2, 3})});
  EXPECT_EQ(Call("array_set_2D_pre", {a, Real(0), Real(1), Real(20)}).val, 20.0);
  EXPECT_EQ(Call("array_set_2D_post", {a, Real(0), Real(2), Real(30)}).val, 3.0);
  EXPECT_EQ(Show(a), "[[1,20,30]]");

  // The post form stores past the end of the row and then reports the read.
  const std::string errors = ErrorsOfCall("array_set_2D_post", {a, Real(0), Real(5), Real(6)});
  // The length in the message is the row's length before the store, 3, although the row holds six
  // elements by the time the error is seen.
  EXPECT_NE(errors.find("array_set_2d_post :: variable Index [5] out of range [3]"), std::string::npos) << errors;
  EXPECT_EQ(Show(a), "[[1,20,30,0,0,6]]");
}

// ---- The owner --------------------------------------------------------------------

TEST_F(ArrayBuiltinTest, SetOwnerNamesTheOwnerOfNewArrays) {
  // The number itself becomes the owner pointer. 1234 is not the address of an object, so the test
  // compares the pointer and must not follow it.
  Call("@@array_set_owner@@", {Real(1234)});
  EXPECT_EQ(reinterpret_cast<intptr_t>(Array_State().currentArrayOwner), 1234);
  const RValue made = Call("array_create", {Real(2)});
  ASSERT_EQ(made.kind, VALUE_ARRAY);
  EXPECT_EQ(reinterpret_cast<intptr_t>(made.pRefArray->pCreator), 1234);
  // Zero gives a null owner again, which keeps the made-up pointer from being stamped on arrays
  // created later.
  Call("@@array_set_owner@@", {Real(0)});
  EXPECT_EQ(Array_State().currentArrayOwner, nullptr);
}

}  // namespace
