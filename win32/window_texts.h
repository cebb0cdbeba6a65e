// The texts of the Win32 window: every one comes from the core's catalogue, in Russian as the
// window speaks; the captions it shares with the Qt window are the same entries.
#pragma once

#include <string>

#include "text/catalogue.h"

namespace ecu::win32 {

// The catalogue in the window's language.
const Catalogue& Texts();

// UTF-8 and the window's UTF-16.
std::wstring Wide(const std::string& text);
std::string Utf8(const std::wstring& text);

// An entry of the catalogue as the window shows it.
std::wstring WideText(Msg id);

}  // namespace ecu::win32
