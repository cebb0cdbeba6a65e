// What a window's success box says was done: the result's first sentence, then the file and the
// bytes the job's main stage moved and, after a write, whether they were verified;
// last the line rate the job ran at, when it tried a faster one.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "text/catalogue.h"

namespace ecu {

// `stageBytes` holds the bytes each stage named when it began; `file` is the job's file as
// the operator chose it.
std::string SuccessText(const Catalogue& texts, JobKind kind, const std::string& file,
                        const std::map<JobStage, uint32_t>& stageBytes, const JobResult& result);

}  // namespace ecu
