#include "link/protocol.h"

namespace ecu {

int32_t TProtocol::ProgramBinaryFile(const std::string&, uint32_t) {
  return SetStatus(StatusNotProvided);
}

int32_t TProtocol::ReadToFile(const std::string&, uint32_t, uint32_t) {
  return SetStatus(StatusNotProvided);
}

int32_t TProtocol::DumpToFile(const std::string&, uint32_t, uint32_t) {
  return SetStatus(StatusNotProvided);
}

}  // namespace ecu
