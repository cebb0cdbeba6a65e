#include "cli/messages.h"

#include <atomic>

namespace ecu::cli {
namespace {

const Catalogue kEnglish(Language::English);
const Catalogue kRussian(Language::Russian);
std::atomic<Language> gLanguage{Language::English};

}  // namespace

void SetLanguage(Language language) { gLanguage = language; }
Language CurrentLanguage() { return gLanguage; }
const Catalogue& Texts() { return gLanguage == Language::Russian ? kRussian : kEnglish; }

}  // namespace ecu::cli
