/*
 * Answers small questions about providers and builds their classified errors. ProviderError
 * formats the text, and NewProviderError ties that text, the cause, the sentinel and the detail
 * into one error.
 */
#include "orvane/agent/types/provider.h"

#include <fmt/format.h>

namespace orvane::agent::types {

bool ContentSupport::Supports(const MediaType& type) const {
  auto it = NativeTypes.find(type);
  return it != NativeTypes.end() && it->second;
}

std::string ProviderName(const Provider* provider) {
  // NamedProvider is not derived from Provider, so this casts sideways at run time. A null
  // provider casts to null and gives "unknown".
  if (const auto* named = dynamic_cast<const NamedProvider*>(provider)) return named->Name();
  return "unknown";
}

ErrorKind ClassifyHTTPStatus(int status) {
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return ErrorKindTransient;
  return ErrorKindPermanent;
}

std::string ProviderError::Message() const {
  if (Code != 0) return fmt::format("provider {} (model {}, status {}): {}", Provider, Model, Code, Err.message());
  return fmt::format("provider {} (model {}): {}", Provider, Model, Err.message());
}

base::Error NewProviderError(std::string provider, std::string model, ErrorKind kind, int code,
                             base::Error err) {
  auto detail = std::make_shared<const ProviderError>(std::move(provider), std::move(model), kind,
                                                      code, err);
  // The text is built before detail is moved in the next statement. err was copied into the
  // detail, so it is still intact to serve as the cause.
  std::string text = detail->Message();
  return base::Error::Make(std::move(text), &err, &ErrProviderFailed, std::move(detail));
}

}  // namespace orvane::agent::types
