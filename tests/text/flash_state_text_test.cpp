#include "text/catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace ecu {
namespace {

// Each state names itself, and only the states with the ECU left unable to start, or unsure,
// ask for the flash to be programmed again.
TEST(FlashStateText, SaysWhatTheFlashHoldsAndWhetherToProgramAgain) {
  struct Case {
    FlashState state;
    const char* says;
    bool programAgain;
  };
  const Case cases[] = {
      {FlashState::Untouched, "untouched", false},
      {FlashState::Erased, "erased", true},
      {FlashState::PartlyProgrammed, "partly programmed", true},
      {FlashState::ProgrammedNotVerified, "not verified", true},
      {FlashState::Programmed, "is programmed", false},
  };
  std::set<std::string> texts;
  for (const Case& c : cases) {
    const std::string text = Catalogue(Language::English).FlashStateText(c.state);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find(c.says), std::string::npos);
    EXPECT_EQ(text.find("program it again") != std::string::npos, c.programAgain);
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(cases));
}

}  // namespace
}  // namespace ecu
