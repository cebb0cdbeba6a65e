// Output to standard output or error that never stops the program: when the reader has gone
// (a closed pipe, `| head`) the text is dropped and the job goes on.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <utility>

namespace ecu::cli {

inline void Put(std::FILE* out, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) std::clearerr(out);
}

// fmt::print throws on a failed write; this drops the text instead.
template <typename... Args>
void Say(std::FILE* out, fmt::format_string<Args...> format, Args&&... args) {
  Put(out, fmt::format(format, std::forward<Args>(args)...));
}

inline void Flush(std::FILE* out) {
  if (std::fflush(out) != 0) std::clearerr(out);
}

}  // namespace ecu::cli
