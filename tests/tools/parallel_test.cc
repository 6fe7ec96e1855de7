// The tools' worker pool: every unit done once whatever the number of workers,
// and a worker that dies costs only the unit it was on.
#include "parallel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using mojird::tools::LostUnit;
using mojird::tools::RunUnits;
using mojird::tools::SharedBuffer;
using mojird::tools::SharedProgress;

TEST(WorkerPool, RunsEveryUnitOnceAndSurvivesADyingWorker) {
  const struct {
    const char* name;
    int jobs;
    int dies;  // the unit whose worker dies, or -1
    int how;   // 0: killed by a signal, 1: exits from inside the task
  } cases[] = {{"one process", 1, -1, 0},
               {"four workers", 4, -1, 0},
               {"a worker killed", 3, 7, 0},
               {"a worker exits", 3, 11, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t units = 40;
    SharedBuffer done(units * sizeof(int));
    ASSERT_TRUE(done.ok());
    auto task = [&](size_t unit, SharedProgress*) {
      if (int(unit) == c.dies) {
        if (c.how == 0) kill(getpid(), SIGKILL);
        _exit(3);
      }
      done.as<int>()[unit] += 1;
      return true;
    };
    std::vector<LostUnit> lost;
    std::string error;
    EXPECT_TRUE(RunUnits(c.jobs, units, task, nullptr, &error, &lost)) << error;
    for (size_t u = 0; u < units; ++u)
      EXPECT_EQ(done.as<int>()[u], int(u) == c.dies ? 0 : 1) << "unit " << u;
    if (c.dies < 0) {
      EXPECT_TRUE(lost.empty());
    } else {
      ASSERT_EQ(lost.size(), 1u);
      EXPECT_EQ(lost[0].unit, size_t(c.dies));
      EXPECT_NE(lost[0].reason.find(c.how == 0 ? "signal 9" : "status 3"), std::string::npos)
          << lost[0].reason;
    }
  }
}

TEST(WorkerPool, WithoutALostListADyingWorkerFailsTheRun) {
  auto task = [](size_t unit, SharedProgress*) {
    if (unit == 2) _exit(1);
    return true;
  };
  std::string error;
  EXPECT_FALSE(RunUnits(2, 8, task, nullptr, &error));
  EXPECT_NE(error.find("worker"), std::string::npos);
}

}  // namespace
