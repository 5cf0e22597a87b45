/*
 * Builds errors as shared nodes and answers identity questions by walking the cause chain. Each
 * builder fills a node and then holds it as const, so copies of an Error share one record that
 * stays as it was made. Wrap and WrapDetail compose text and go through WithCause, so a sentinel
 * stays reachable one link down.
 */
#include "orvane/base/error.h"

namespace orvane::base {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, nullptr, nullptr})) {}

Error Error::Sentinel(std::string message) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  // The node's own address is the identity, so copies of the sentinel share it while another
  // sentinel with equal text differs.
  node->identity = node.get();
  return Error(std::shared_ptr<const Node>(std::move(node)));
}

Error Error::WithCause(std::string message, Error cause) {
  return Error(std::make_shared<const Node>(
      Node{std::move(message), std::make_shared<const Error>(std::move(cause)), nullptr, nullptr}));
}

Error Error::Make(std::string message, const Error* cause, const Error* matches,
                  std::shared_ptr<const ErrorDetail> detail) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  if (cause != nullptr) node->cause = std::make_shared<const Error>(*cause);
  if (matches != nullptr) node->identity = matches->node_->identity;
  node->detail = std::move(detail);
  return Error(std::shared_ptr<const Node>(std::move(node)));
}

bool Error::Is(const Error& target) const {
  const void* want = target.node_->identity;
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Finds a plain error too, whose identity is null.
    if (e->node_ == target.node_) return true;
    // Without the null check, any two plain errors would match.
    if (want != nullptr && e->node_->identity == want) return true;
  }
  return false;
}

Error Wrap(const Error& cause, std::string_view context) {
  std::string msg;
  msg.reserve(context.size() + 2 + cause.message().size());
  msg.append(context).append(": ").append(cause.message());
  return Error::WithCause(std::move(msg), cause);
}

Error WrapDetail(const Error& sentinel, std::string_view detail) {
  std::string msg;
  msg.reserve(sentinel.message().size() + 2 + detail.size());
  msg.append(sentinel.message()).append(": ").append(detail);
  return Error::WithCause(std::move(msg), sentinel);
}

}  // namespace orvane::base
