// The lock that marks a work movie as being written: exclusive while held, gone with its file
// when released, and free again when its holder is killed.
#include "app/WorkMovieLock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "BenchEnv.h"

namespace orbelline {
namespace {

namespace fs = std::filesystem;

TEST(WorkMovieLock, IsExclusiveWhileHeldAndRemovesItsFileWhenReleased) {
  test::TempDir dir;
  const QString movie =
      QString::fromStdString((dir.path() / "Live 2026-01-02 at 03.04.05.mov").string());
  EXPECT_FALSE(WorkMovieLock::isHeldByAnother(movie));
  {
    // The inner scope sets the lifetime of the lock: leaving it releases the lock and deletes the
    // lock file.
    auto lock = WorkMovieLock::acquire(movie);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(fs::exists(WorkMovieLock::lockPathFor(movie).toStdString()));
    EXPECT_TRUE(WorkMovieLock::isHeldByAnother(movie));
    EXPECT_FALSE(WorkMovieLock::acquire(movie));
    EXPECT_TRUE(WorkMovieLock::isHeldByAnother(movie)) << "a failed attempt must not drop the lock";
  }
  EXPECT_FALSE(fs::exists(WorkMovieLock::lockPathFor(movie).toStdString()));
  EXPECT_FALSE(WorkMovieLock::isHeldByAnother(movie));
  EXPECT_TRUE(WorkMovieLock::acquire(movie));
}

TEST(WorkMovieLock, AKilledHolderLeavesTheFileButNotTheLock) {
  test::TempDir dir;
  const QString movie = QString::fromStdString((dir.path() / "Live x.mov").string());
  // The child reports through this pipe once it has tried to take the lock, so the parent does not
  // look too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child must not return into the test framework, or the remaining tests would run twice. It
  // waits here, holding the lock, until it is killed.
  if (child == 0) {
    auto lock = WorkMovieLock::acquire(movie);
    const char byte = lock ? 1 : 0;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  EXPECT_TRUE(WorkMovieLock::isHeldByAnother(movie));
  EXPECT_FALSE(WorkMovieLock::acquire(movie));
  kill(child, SIGKILL);
  // Waiting until the child has ended makes sure its lock is gone before the checks below.
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // SIGKILL runs no destructors, so the lock file stays behind. Its existence therefore does not
  // mean that the movie is being written.
  EXPECT_TRUE(fs::exists(WorkMovieLock::lockPathFor(movie).toStdString()));
  EXPECT_FALSE(WorkMovieLock::isHeldByAnother(movie));
  EXPECT_TRUE(WorkMovieLock::acquire(movie));
}

TEST(WorkMovieLock, AFolderThatCannotHoldTheLockFileIsAnError) {
  // A lock held elsewhere gives an empty result, while a lock file that cannot be created throws,
  // so callers can tell the two apart.
  EXPECT_THROW(WorkMovieLock::acquire("/nonexistent-folder/Live x.mov"), std::exception);
}

}  // namespace
}  // namespace orbelline
