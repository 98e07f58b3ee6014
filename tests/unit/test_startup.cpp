#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>

#include "app/startup/startup.h"

namespace dorv {
namespace {

TEST(ContextThread, RunsWithItsNameAndStackAndIsJoined) {
  std::string name;
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto result = run_on_named_thread(kContextThreadName, kContextThreadStack, [&] {
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  // The locals filled by the thread can be read without a lock because it has ended by now.
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(name, "generated conte");  // the 15 bytes Linux keeps
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ContextThread, ReportsAThreadThatCannotBeCreated) {
  bool ran = false;
  // A stack of this size cannot be mapped, so thread creation itself fails.
  auto result = run_on_named_thread("huge", SIZE_MAX / 2, [&] { ran = true; });
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().message.empty());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace dorv
