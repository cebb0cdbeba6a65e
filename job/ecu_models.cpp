#include "job/ecu_models.h"

#include <array>

#include "c509/bootstrap_images.h"

namespace ecu {

std::span<const EcuModelInfo> EcuModels() {
  static const std::array<EcuModelInfo, 2> models{{
      {EcuModel::January, "Январь-5", "january", JanuaryBootstrap, JanuaryBootstrapLength, 2048,
       true},
      {EcuModel::Mikas, "Микас-7", "mikas", MikasBootstrap, MikasBootstrapLength, 2048, false},
  }};
  return models;
}

const EcuModelInfo& ModelInfo(EcuModel model) {
  for (const EcuModelInfo& info : EcuModels()) {
    if (info.model == model) return info;
  }
  return EcuModels().front();
}

const EcuModelInfo* FindModelByCliName(std::string_view name) {
  for (const EcuModelInfo& info : EcuModels()) {
    if (name == info.cliName) return &info;
  }
  return nullptr;
}

std::vector<std::string> ModelCliNames() {
  std::vector<std::string> names;
  for (const EcuModelInfo& info : EcuModels()) names.emplace_back(info.cliName);
  return names;
}

const std::vector<uint32_t>& LineRates() {
  static const std::vector<uint32_t> rates{38400, 19200};
  return rates;
}

}  // namespace ecu
