#include "link/port_list.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace ecu {
namespace {

// A name split into the part before its trailing digits and the number they make.
std::tuple<std::string, size_t, unsigned long long, std::string> SortKey(const std::string& s) {
  size_t end = s.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(s[end - 1]))) --end;
  const std::string digits = s.substr(end);
  // Long digit runs compare by length first, so no number needs to fit a machine word.
  unsigned long long value = 0;
  if (digits.size() <= 18) {
    for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return {s.substr(0, end), digits.size() > 18 ? digits.size() : 0, value, s};
}

}  // namespace

void SortPortNames(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return SortKey(a) < SortKey(b); });
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace ecu
