// One instance per user: the lock file's text, and the lock itself.
#include "backend/instance.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "platform/instance_lock.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

TEST(InstanceText, RoundTripAndWhatIsRefused) {
  const RunningInstance written{4242, 5003, MODE_DESKTOP};
  const auto back = parse_instance_text(instance_text(written));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pid, 4242u);
  EXPECT_EQ(back->port, 5003);
  EXPECT_EQ(back->mode, "desktop");
  // Not written yet, cut short, or something else's: no running instance can be read from it.
  for (const std::string text : {"", "{", "[]", "null", R"({"pid":1,"port":5000,"mode":"web"})",
                                 R"({"app":"Other","pid":1,"port":5000,"mode":"web"})",
                                 R"({"app":"Tarnwick","pid":-1,"port":5000,"mode":"web"})",
                                 R"({"app":"Tarnwick","pid":1,"port":0,"mode":"web"})",
                                 R"({"app":"Tarnwick","pid":1,"port":70000,"mode":"web"})",
                                 R"({"app":"Tarnwick","pid":1,"port":"5000","mode":"web"})",
                                 R"({"app":"Tarnwick","pid":1,"port":5000})"}) {
    EXPECT_FALSE(parse_instance_text(text)) << text;
  }
}

TEST(InstanceLock, TakenOnceAndReadableWhileHeld) {
  TempDir dir;
  const std::string path = instance_file_path(dir.path());
  // Nothing to read before the lock exists.
  EXPECT_FALSE(read_lock_file(path));
  std::error_code ec;
  ASSERT_EQ(take_lock_file(path, ec), LockState::Taken) << ec.message();
  EXPECT_FALSE(write_lock_file(instance_text({1, 5001, MODE_WEB})));
  EXPECT_FALSE(write_lock_file("short"));  // shorter text: nothing of the old one is left
  EXPECT_EQ(read_lock_file(path).value_or("?"), "short");
#ifndef _WIN32
  // Another open of the file (another process, or this one) cannot lock it meanwhile.
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
#endif
}

TEST(InstanceLock, AFolderThatCannotHoldItFails) {
  TempDir dir;
  write_file(dir / "file", "x");
  std::error_code ec;
  EXPECT_EQ(take_lock_file(instance_file_path(dir / "file"), ec), LockState::Failed);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace tarnwick::testing
