// What a window says when its job's thread ends on a fault of this program (an exception) in
// place of a result: that it was such a fault, what the fault names, and after a write what a
// stopped write leaves.
#pragma once

#include <string>

#include "text/catalogue.h"

namespace ecu {

// `what` is the fault's own description ("" when it has none); paragraphs are separated by an
// empty line.
std::string JobFaultText(const Catalogue& texts, JobKind kind, const std::string& what);

}  // namespace ecu
