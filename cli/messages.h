// The command-line tool's language: a run speaks one, Russian when the locale asks for it,
// English otherwise. The texts themselves come from the catalogue (text/catalogue.h).
#pragma once

#include <string>
#include <utility>

#include "text/catalogue.h"

namespace ecu::cli {

using ecu::Language;
using ecu::LanguageFromEnvironment;
using ecu::LanguageFromLocale;
using ecu::Msg;

// The language of this run; English until set.
void SetLanguage(Language language);
Language CurrentLanguage();
// The catalogue in the run's language.
const Catalogue& Texts();

inline const char* Text(Msg id) { return Texts().Text(id); }
template <typename... Args>
std::string Tr(Msg id, Args&&... args) {
  return Texts().Format(id, std::forward<Args>(args)...);
}
inline std::string StageName(JobStage stage) { return Texts().ConsoleStageName(stage); }

}  // namespace ecu::cli
