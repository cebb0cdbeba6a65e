#include "cli/confirmation.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cctype>

#include "cli/quiet_output.h"

namespace ecu::cli {

bool CanAskOnTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdin)) != 0 && _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0;
#endif
}

namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  text.erase(0, start);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

bool AnswerIsYes(std::FILE* out, std::FILE* in, const std::string& question,
                 const std::string& yesWords) {
  Put(out, question);
  Flush(out);
  char line[128];
  if (!std::fgets(line, sizeof line, in)) return false;
  const std::string answer = Trimmed(line);
  if (answer.empty()) return false;
  size_t start = 0;
  while (start <= yesWords.size()) {
    const size_t bar = yesWords.find('|', start);
    const std::string word =
        yesWords.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (answer == word) return true;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return false;
}

}  // namespace ecu::cli
