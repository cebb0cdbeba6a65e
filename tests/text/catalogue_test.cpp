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
    EXPECT_FALSE(HasCyrillic(kEnglish.StatusExplanation(status)));
    const std::string hint = kRussian.StatusHint(status);
    EXPECT_EQ(hint.empty(), kEnglish.StatusHint(status).empty());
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
            "/dev/ttyUSB7: No such file or directory — проверьте имя устройства и подключение адаптера");
}

}  // namespace
}  // namespace ecu

namespace ecu {
namespace {

TEST(Catalogue, CountsAgreeWithTheirNumber) {
  struct Case {
    uint64_t n;
    const char* russian;
    const char* english;
  } cases[] = {{1, "1 бит", "1 bit"},    {2, "2 бита", "2 bits"},   {3, "3 бита", "3 bits"},
               {5, "5 бит", "5 bits"},   {11, "11 бит", "11 bits"}, {12, "12 бит", "12 bits"},
               {21, "21 бит", "21 bits"}, {22, "22 бита", "22 bits"}, {111, "111 бит", "111 bits"},
               {124, "124 бита", "124 bits"}};
  for (const Case& c : cases) {
    EXPECT_EQ(kRussian.Count(c.n, Catalogue::Unit::Bit), c.russian);
    EXPECT_EQ(kEnglish.Count(c.n, Catalogue::Unit::Bit), c.english);
  }
  EXPECT_EQ(kRussian.Count(2, Catalogue::Unit::Byte), "2 байта");
  EXPECT_EQ(kRussian.Count(2048, Catalogue::Unit::Byte), "2048 байт");
}

}  // namespace
}  // namespace ecu
