#include "base/error.h"

namespace orvane::base {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr})) {}

Error Error::Wrap(std::string_view context, const Error& inner) {
  std::string text(context);
  text += ": ";
  text += inner.message();
  return Error(std::make_shared<const Node>(Node{std::move(text), inner.node_}));
}

bool Error::Is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->inner.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

}  // namespace orvane::base
