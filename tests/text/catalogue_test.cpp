#include "text/catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace ecu {
namespace {

const Catalogue kEnglish(Language::English);
const Catalogue kRussian(Language::Russian);

bool HasCyrillic(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xD0 || c == 0xD1) return true;  // the lead bytes of А..я, Ё, ё in UTF-8
  }
  return false;
}

TEST(Language, TheFirstVariableSetDecides) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Language expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, Language::English},
      {nullptr, nullptr, "ru_RU.UTF-8", Language::Russian},
      {nullptr, nullptr, "C", Language::English},
      {nullptr, "ru_RU.UTF-8", "en_US.UTF-8", Language::Russian},
      {"C", "ru_RU.UTF-8", "ru_RU.UTF-8", Language::English},
      {"", "", "ru", Language::Russian},  // empty counts as unset
      {"ru_UA.UTF-8", nullptr, nullptr, Language::Russian},
      {nullptr, nullptr, "en_RU.UTF-8", Language::English},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LanguageFromLocale(c.lcAll, c.lcMessages, c.lang), c.expected)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

// Every text exists in both languages: English without a Cyrillic letter (but for the model
// names), Russian different from it wherever it has words.
TEST(Catalogue, EveryTextHasBothLanguages) {
  for (int i = 0; i < static_cast<int>(Msg::kCount); ++i) {
    const auto id = static_cast<Msg>(i);
    const std::string en = kEnglish.Text(id);
    const std::string ru = kRussian.Text(id);
    SCOPED_TRACE(en);
    EXPECT_FALSE(en.empty());
    EXPECT_FALSE(ru.empty());
    const bool hasModelNames = en.find("Январь-5") != std::string::npos;
    if (!hasModelNames) {
      EXPECT_FALSE(HasCyrillic(en));
    }
    const bool onlyValues = en.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos ||
                            en.rfind("USB", 0) == 0 || en == "ecuprog: {}";
    if (!onlyValues) {
      EXPECT_TRUE(HasCyrillic(ru));
    }
  }
}

TEST(Catalogue, EveryStatusAndStageHasItsRussian) {
  for (int32_t value = 0; value < 512; ++value) {
    if (!FindStatus(value) || value == StatusOk) continue;
    const auto status = static_cast<Status>(value);
    SCOPED_TRACE(StatusName(value));
    EXPECT_TRUE(HasCyrillic(kRussian.StatusExplanation(status)));
    const std::string hint = kRussian.StatusHint(status);
    EXPECT_EQ(hint.empty(), StatusHint(value).empty());
  }
  for (int s = 1; s <= static_cast<int>(JobStage::Measuring); ++s) {
    EXPECT_TRUE(HasCyrillic(kRussian.StageName(static_cast<JobStage>(s)))) << s;
    const std::string en = kEnglish.StageName(static_cast<JobStage>(s));
    EXPECT_FALSE(en.empty());
    EXPECT_FALSE(HasCyrillic(en)) << en;
  }
}

TEST(Catalogue, TheLinksAdviceIsTranslatedAndTheSystemsWordsKept) {
  const std::string reason =
      "/dev/ttyUSB7: No such file or directory — check the device name and that the adapter is "
      "plugged in";
  EXPECT_EQ(kEnglish.OsReason(reason), reason);
  EXPECT_EQ(kRussian.OsReason(reason),
            "/dev/ttyUSB7: No such file or directory — проверьте имя устройства и что адаптер "
            "подключён");
}

}  // namespace
}  // namespace ecu
