// Error values and results. An Error carries one message text; a wrapped error keeps its
// inner error and reads "context: inner". Shared sentinel errors are compared by identity
// with Is(), never by text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::base {

class Error {
 public:
  explicit Error(std::string message);

  // "context: inner", keeping `inner` reachable for Is().
  static Error Wrap(std::string_view context, const Error& inner);

  const std::string& message() const { return node_->message; }

  // True when this error, or any error it wraps, is the very instance `target`.
  bool Is(const Error& target) const;

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> inner;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> FailWrap(std::string_view context, const Error& inner) {
  return std::unexpected<Error>(Error::Wrap(context, inner));
}

}  // namespace orvane::base
