#include "link/progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace ecu {
namespace {

TEST(ProgressTest, RatioTruncatesAndTreatsAnEmptyTotalAsDone) {
  std::vector<int> shown;
  const ProgressFn progress = [&shown](int percent) { shown.push_back(percent); };
  ReportProgressRatio(progress, 1, 3);
  ReportProgressRatio(progress, 3, 3);
  ReportProgressRatio(progress, 0, 0);
  ReportProgressRatio(progress, 40, 40);
  ReportProgressRatio(progress, 16, 1417);
  ReportProgress(progress, 0);
  ReportProgressRatio({}, 1, 2);  // nobody listening: goes nowhere
  EXPECT_EQ(shown, (std::vector<int>{33, 100, 100, 100, 1, 0}));
}

}  // namespace
}  // namespace ecu
