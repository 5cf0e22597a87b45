// Stands in for the adapters in a build configured without them
// (ORVANE_SKIP_PROVIDERS): every provider then fails with a plain message.
#include <fmt/format.h>

#include "src/ai/provider.h"

namespace quillet::ai {

base::Result<std::shared_ptr<orvane::agent::types::Provider>> newAdapter(const orvane::base::Context&,
                                                                         const std::string& name, std::string,
                                                                         std::string, std::string) {
  return base::Fail(base::Errorf("{} provider is not available in this build", name));
}

}  // namespace quillet::ai
