#include "link/console.h"

#include <gtest/gtest.h>

#include <vector>

namespace ecu {
namespace {

struct RecordingSink : ConsoleSink {
  void StatusText(const std::string& text) override { texts.push_back(text); }
  void Progress(int percent) override { progress.push_back(percent); }
  void JobButtons(bool enabled) override { buttons.push_back(enabled); }
  std::vector<std::string> texts;
  std::vector<int> progress;
  std::vector<bool> buttons;
};

TEST(ConsoleTest, ProgressRatioTruncatesAndTreatsAnEmptyTotalAsDone) {
  RecordingSink sink;
  InstallConsoleSink(&sink);
  ShowProgressRatio(1, 3);
  ShowProgressRatio(3, 3);
  ShowProgressRatio(0, 0);
  ShowProgressRatio(40, 40);
  ShowProgressRatio(16, 1417);
  ShowProgress(0);
  ShowStatusText("Чтение...");
  EnableJobButtons(false);
  InstallConsoleSink(nullptr);
  ShowProgress(50);  // no sink: goes nowhere
  EXPECT_EQ(sink.progress, (std::vector<int>{33, 100, 100, 100, 1, 0}));
  EXPECT_EQ(sink.texts, (std::vector<std::string>{"Чтение..."}));
  EXPECT_EQ(sink.buttons, (std::vector<bool>{false}));
}

}  // namespace
}  // namespace ecu
