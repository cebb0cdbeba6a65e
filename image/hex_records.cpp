#include "link/protocol.h"

namespace ecu {

int32_t TProtocol::ProgramHexFile(const std::string&) { return SetStatus(StatusNotProvided); }

}  // namespace ecu
