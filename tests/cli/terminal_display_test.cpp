#include "cli/terminal_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "cli/messages.h"

namespace ecu::cli {
namespace {

// What the display wrote into a temporary file.
std::string Written(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

// Output that is not a terminal: a line per stage and per 10 %, counting the stage's bytes;
// a stage the job moved on from ends at 100 % even when its last report said less (the boot
// program's upload reports 0 % once it is done).
TEST(TerminalDisplay, PlainOutputCountsTheImagesBytesAndEndsEveryStageAt100) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    TerminalDisplay display(f, false);
    display.Stage(JobStage::UploadingBootstrap, 1600);
    display.Progress(0);
    display.Progress(55);
    display.Progress(0);  // never back
    display.Stage(JobStage::ReadingEeprom, 2048);
    for (int p = 0; p <= 100; p += 5) display.Progress(p);
    display.Finish(true);
  }
  const std::string text = Written(f);
  std::fclose(f);
  EXPECT_EQ(text,
            "Uploading the boot program\n"
            "   55%  0.9/1.6 KiB\n"
            "  100%  1.6/1.6 KiB\n"
            "Reading the EEPROM\n"
            "   10%  0.2/2.0 KiB\n   20%  0.4/2.0 KiB\n   30%  0.6/2.0 KiB\n"
            "   40%  0.8/2.0 KiB\n   50%  1.0/2.0 KiB\n   60%  1.2/2.0 KiB\n"
            "   70%  1.4/2.0 KiB\n   80%  1.6/2.0 KiB\n   90%  1.8/2.0 KiB\n"
            "  100%  2.0/2.0 KiB\n");
}

// A job that failed leaves its last stage where it stopped.
TEST(TerminalDisplay, FailedStageIsNotShownComplete) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    TerminalDisplay display(f, false);
    display.Stage(JobStage::Reading, 0x10000);
    display.Progress(42);
    display.Finish(false);
  }
  const std::string text = Written(f);
  std::fclose(f);
  EXPECT_EQ(text, "Reading\n   42%  26.9/64.0 KiB\n");
}

TEST(TerminalDisplay, InteractiveLineShowsRateAndTimeLeftAndQuietShowsNothing) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    TerminalDisplay display(f, true);
    display.Stage(JobStage::Reading, 0x10000);
    display.Progress(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    display.Progress(50);
    display.Finish(true);
  }
  const std::string text = Written(f);
  std::fclose(f);
  EXPECT_NE(text.find("]  50%  32.0/64.0 KiB  "), std::string::npos) << text;
  // Each redraw fits the 80 columns taken when the width is not known.
  size_t from = 0;
  while ((from = text.find('\r', from)) != std::string::npos) {
    const size_t end = text.find_first_of("\r\n", from + 1);
    const std::string line = text.substr(from + 1, end - from - 1);
    EXPECT_LE(TextColumns(line) - std::strlen("\x1b[K"), 79u) << line;
    from = end;
  }
  EXPECT_NE(text.find(" KiB/s  "), std::string::npos) << text;
  EXPECT_NE(text.find(" left"), std::string::npos) << text;
  EXPECT_NE(text.find("] 100%  64.0/64.0 KiB"), std::string::npos) << text;

  std::FILE* q = std::tmpfile();
  ASSERT_NE(q, nullptr);
  {
    TerminalDisplay display(q, true, true);
    display.Stage(JobStage::Reading, 0x10000);
    display.Progress(50);
    display.Finish(true);
  }
  EXPECT_EQ(Written(q), "");
  std::fclose(q);
}

// The line fits the terminal at any width from 40 columns, in both languages: the bar shrinks,
// then the time left, the rate and the byte counts go; the stage's name is cut last.
TEST(TerminalDisplay, ProgressLineFitsTheTerminal) {
  const ProgressParts english{"Uploading the boot program", true, 90, "1.8/2.0 KiB", "2.5 KiB/s",
                              "0:01 left"};
  const ProgressParts russian{"Загрузка программы-загрузчика", true, 90, "1,8/2,0 КиБ",
                              "2,5 КиБ/с", "осталось 0:01"};
  struct Case {
    const ProgressParts* parts;
    size_t columns;
    const char* line;
  } cases[] = {
      {&english, 120, "Uploading the boot program [###########################   ]  90%  1.8/2.0 "
                      "KiB  2.5 KiB/s  0:01 left"},
      {&english, 79, "Uploading the boot program [######### ]  90%  1.8/2.0 KiB  2.5 KiB/s  0:01 left"},
      {&english, 60, "Uploading the boot program [######### ]  90%  1.8/2.0 KiB"},
      {&english, 39, "Uploading the boot program  90%"},
      {&english, 25, "Uploading the boot ~  90%"},
      {&russian, 79, "Загрузка программы-загрузчика [#############  ]  90%  1,8/2,0 КиБ  2,5 КиБ/с"},
      {&russian, 39, "Загрузка программы-загрузчика  90%"},
  };
  for (const Case& c : cases) {
    const std::string expected = c.line;
    const std::string line = FitProgressLine(*c.parts, c.columns);
    EXPECT_LE(TextColumns(line), c.columns) << line;
    EXPECT_EQ(line, expected) << c.columns;
  }
}

TEST(TerminalDisplay, MinutesSecondsRoundUp) {
  EXPECT_EQ(MinutesSeconds(0), "0:00");
  EXPECT_EQ(MinutesSeconds(0.2), "0:01");
  EXPECT_EQ(MinutesSeconds(59.5), "1:00");
  EXPECT_EQ(MinutesSeconds(754), "12:34");
}

}  // namespace
}  // namespace ecu::cli
