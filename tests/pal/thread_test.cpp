/*
 * Checks creating and joining threads, their ids and their thread-local slots. A create returns an
 * error code, 0 for success, and writes the handle through its last argument; the join hands back
 * the routine's result. Injected failures outlast the call that sets them, so a test has to use
 * them up or switch them off before it ends.
 */
#include "pal/thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

void* ReturnArgument(void* argument) { return argument; }

TEST(PalThreadTest, CreateAndJoinGiveTheRoutineResult) {
  int value = 7;
  pal::ThreadHandle handle = 0;
  ASSERT_EQ(pal::CreateThread(ReturnArgument, &value, &handle), 0u);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(pal::JoinThread(handle), &value);
}

TEST(PalThreadTest, BadArgumentsAreRefused) {
  pal::ThreadHandle handle = 5;
  EXPECT_EQ(pal::CreateThread(nullptr, nullptr, &handle), pal::kThreadErrorInvalid);
  EXPECT_EQ(pal::CreateThread(ReturnArgument, nullptr, nullptr), pal::kThreadErrorInvalid);
  EXPECT_EQ(pal::JoinThread(0), nullptr);
}

TEST(PalThreadTest, InjectedFailuresAreConsumedOneByOne) {
  pal::InjectThreadCreateFailure(11, 2);
  // Starts nonzero, so the 0 expected below shows that a failed create clears it.
  pal::ThreadHandle handle = 9;
  EXPECT_EQ(pal::CreateThread(ReturnArgument, nullptr, &handle), 11u);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(pal::CreateThread(ReturnArgument, nullptr, &handle), 11u);
  ASSERT_EQ(pal::CreateThread(ReturnArgument, nullptr, &handle), 0u);
  pal::JoinThread(handle);

  pal::InjectThreadCreateFailure(11, 1);
  // Without this the pending failure would make the next create return 11.
  pal::InjectThreadCreateFailure(0, 0);  // switched off again
  ASSERT_EQ(pal::CreateThread(ReturnArgument, nullptr, &handle), 0u);
  pal::JoinThread(handle);
}

TEST(PalThreadTest, ThreadIdsDiffer) {
  const uint64_t mine = pal::CurrentThreadId();
  // Starts equal to mine, so the check fails if the thread never writes it.
  uint64_t other = mine;
  std::thread([&other] { other = pal::CurrentThreadId(); }).join();
  EXPECT_NE(mine, other);
}

TEST(PalTlsTest, SlotsArePerThreadAndStartNull) {
  const uint32_t slot = pal::TlsAlloc();
  ASSERT_NE(slot, pal::kNoTlsSlot);
  EXPECT_EQ(pal::TlsGet(slot), nullptr);
  int marker = 0;
  EXPECT_TRUE(pal::TlsSet(slot, &marker));
  EXPECT_EQ(pal::TlsGet(slot), &marker);
  // Starts non-null, so a null afterwards must come from the other thread's read.
  void* seen = &marker;
  std::thread([&] { seen = pal::TlsGet(slot); }).join();
  EXPECT_EQ(seen, nullptr);
  pal::TlsFree(slot);
}

TEST(PalTlsTest, NoSlotIsHarmless) {
  EXPECT_EQ(pal::TlsGet(pal::kNoTlsSlot), nullptr);
  EXPECT_FALSE(pal::TlsSet(pal::kNoTlsSlot, nullptr));
  pal::TlsFree(pal::kNoTlsSlot);
}

}  // namespace
