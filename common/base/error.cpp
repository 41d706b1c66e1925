/*
 * Keeps each error as an immutable node pointing to the node it wraps, so a chain runs from the
 * outermost context down to the first cause. Wrapping or adding a brief builds a new head node and
 * leaves existing nodes untouched, which lets errors share them. Kind(), Is() and Brief() walk
 * that chain from the outside in.
 */
#include "base/error.h"

namespace orvane::base {

std::string_view KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Unknown: return "unknown";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::TimedOut: return "timed_out";
    case ErrorKind::Tls: return "tls";
    case ErrorKind::Network: return "network";
    case ErrorKind::ProxyUnreachable: return "proxy_unreachable";
    case ErrorKind::TokenRefused: return "token_refused";
    case ErrorKind::ZoneNotFound: return "zone_not_found";
    case ErrorKind::NameOutsideZone: return "name_outside_zone";
    case ErrorKind::RecordRefused: return "record_refused";
    case ErrorKind::CloudflareRefused: return "cloudflare_refused";
    case ErrorKind::NoPublicAddress: return "no_public_address";
    case ErrorKind::SettingsIncomplete: return "settings_incomplete";
  }
  return "unknown";
}

std::optional<ErrorKind> KindFromName(std::string_view name) {
  // The bound must stay the last enumerator, with values running from 0 without gaps, or some kind
  // is never matched.
  for (int k = 0; k <= static_cast<int>(ErrorKind::SettingsIncomplete); ++k) {
    if (KindName(static_cast<ErrorKind>(k)) == name) return static_cast<ErrorKind>(k);
  }
  return std::nullopt;
}

Error::Error(std::string message, ErrorKind kind)
    : node_(std::make_shared<const Node>(Node{std::move(message), kind, nullptr, {}})) {}

Error Error::Wrap(std::string_view context, const Error& inner) {
  return Wrap(context, inner, ErrorKind::Unknown);
}

Error Error::Wrap(std::string_view context, const Error& inner, ErrorKind kind) {
  std::string text(context);
  text += ": ";
  text += inner.message();
  return Error(std::make_shared<const Node>(Node{std::move(text), kind, inner.node_, {}}));
}

ErrorKind Error::Kind() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->inner.get()) {
    if (n->kind != ErrorKind::Unknown) return n->kind;
  }
  return ErrorKind::Unknown;
}

Error Error::WithBrief(std::string brief) const {
  // The copy is a new node, so Is() does not match it to the error it was made from; errors
  // wrapped inside still match.
  Node n = *node_;
  n.brief = std::move(brief);
  return Error(std::make_shared<const Node>(std::move(n)));
}

std::string Error::Brief() const {
  const Node* briefed = nullptr;
  for (const Node* n = node_.get(); n != nullptr; n = n->inner.get()) {
    // No early exit: a later hit lies deeper, so the innermost brief wins.
    if (!n->brief.empty()) briefed = n;
  }
  if (!briefed) return message();
  // Each wrapping message ends with the message it wraps.
  const std::string& whole = message();
  // For "list: {long}" where "{long}" has the brief "code 9", the first 12 - 6 = 6 characters
  // stay, giving "list: code 9".
  return whole.substr(0, whole.size() - briefed->message.size()) + briefed->brief;
}

bool Error::Is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->inner.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

}  // namespace orvane::base
