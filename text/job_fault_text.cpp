#include "text/job_fault_text.h"

namespace ecu {

std::string JobFaultText(const Catalogue& t, JobKind kind, const std::string& what) {
  std::string text = t.Text(Msg::WindowJobFault);
  if (!what.empty()) text += "\n\n" + what;
  if (kind == JobKind::WriteFlash) text += std::string("\n\n") + t.Text(Msg::CloseDuringWrite);
  return text;
}

}  // namespace ecu
