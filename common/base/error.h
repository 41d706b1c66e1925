// Error values and results. An Error carries one message text and a kind; a wrapped error
// keeps its inner error and reads "context: inner". Shared sentinel errors are compared by
// identity with Is(), and failures are told apart by Kind(), never by text.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

// What kind of failure an error is: set where the error arises, kept through wrapping.
// Texts may be reworded freely; callers that act on a failure decide by its kind.
enum class ErrorKind {
  Unknown,
  Cancelled,           // the work's context was cancelled
  TimedOut,            // a deadline or a request's time limit ran out
  Tls,                 // a TLS handshake or certificate check failed
  Network,             // a server could not be reached directly
  ProxyUnreachable,    // the proxy could not be reached, or refused the tunnel
  TokenRefused,        // Cloudflare refused the API token or its permissions
  ZoneNotFound,        // Cloudflare knows no such zone
  NameOutsideZone,     // the record name lies outside the zone
  RecordRefused,       // Cloudflare refused to write the record (its TTL, say)
  CloudflareRefused,   // any other error answer of Cloudflare's
  NoPublicAddress,     // no echo source gave an address
  SettingsIncomplete,  // the settings do not pass the checks a pass makes (the last kind)
};

// The kind's stable name ("token_refused"), as the status tells it to the page.
std::string_view KindName(ErrorKind kind);
// The kind a name stands for; nothing for a name of none.
std::optional<ErrorKind> KindFromName(std::string_view name);

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Unknown);

  // "context: inner", keeping `inner` (and its kind) reachable.
  static Error Wrap(std::string_view context, const Error& inner);
  // The same, with a kind of its own that replaces the inner one's.
  static Error Wrap(std::string_view context, const Error& inner, ErrorKind kind);

  const std::string& message() const { return node_->message; }
  // The outermost kind set on this error or any error it wraps; Unknown when none is.
  ErrorKind Kind() const;

  // True when this error, or any error it wraps, is the very instance `target`.
  bool Is(const Error& target) const;

  // The same error with a short form of its own, made where the answer behind it was read
  // (Cloudflare's codes and messages instead of its whole JSON answer).
  Error WithBrief(std::string brief) const;
  // The message with the innermost short form in place of the text it stands for (the
  // contexts of the wrapping errors kept); the message itself when none was given.
  std::string Brief() const;

 private:
  struct Node {
    std::string message;
    ErrorKind kind = ErrorKind::Unknown;
    std::shared_ptr<const Node> inner;
    std::string brief;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::Unknown) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> FailWrap(std::string_view context, const Error& inner) {
  return std::unexpected<Error>(Error::Wrap(context, inner));
}
inline std::unexpected<Error> FailWrap(std::string_view context, const Error& inner, ErrorKind kind) {
  return std::unexpected<Error>(Error::Wrap(context, inner, kind));
}

}  // namespace orvane::base
