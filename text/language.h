// The language a front end speaks: English, or Russian when the locale asks for it.
#pragma once

namespace ecu {

enum class Language { English, Russian };

// The first of LC_ALL, LC_MESSAGES, LANG that is set and not empty decides: Russian when it
// begins with "ru", English otherwise (also when none is set). Null pointers count as unset.
Language LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang);
// The same from the process environment.
Language LanguageFromEnvironment();

}  // namespace ecu
