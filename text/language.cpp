#include "text/language.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace ecu {

Language LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value && *value) {
      return std::strncmp(value, "ru", 2) == 0 ? Language::Russian : Language::English;
    }
  }
  return Language::English;
}

Language LanguageFromEnvironment() {
  return LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                            std::getenv("LANG"));
}

}  // namespace ecu
