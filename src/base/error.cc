#include "src/base/error.h"

namespace quillet::base {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, nullptr})) {}

Error Error::Sentinel(std::string message) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  node->identity = node.get();
  return Error(std::shared_ptr<const Node>(std::move(node)));
}

Error Error::WithCause(std::string message, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::make_shared<const Error>(std::move(cause)), nullptr}));
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_ == target.node_) return true;
    if (e->node_->identity != nullptr && e->node_->identity == target.node_->identity) return true;
  }
  return false;
}

Error Wrap(const Error& cause, std::string_view context) {
  std::string msg;
  msg.reserve(context.size() + 2 + cause.message().size());
  msg.append(context).append(": ").append(cause.message());
  return Error::WithCause(std::move(msg), cause);
}

}  // namespace quillet::base
