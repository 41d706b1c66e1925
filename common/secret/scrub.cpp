#include "secret/scrub.h"

#include <re2/re2.h>

namespace orvane::secret {

namespace {

struct Rule {
  RE2 pattern;
  std::string rewrite;
  // Apply again until nothing matches: for a rule whose matches can share a character, so
  // that one pass leaves every second one (its rewrite must never match again).
  bool untilStable = false;
};

// Latin-1 mode: every byte is one character, so a class such as [^&\s]* runs over invalid
// UTF-8 too instead of stopping there and letting the rest of a secret through.
RE2::Options latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

const Rule* rules() {
  static const Rule r[] = {
      {RE2(R"((?i)([?&](?:access_token|key|token|secret|password|passwd|pwd|sig|signature)=)([^&\s]*))",
           latin1()),
       R"(\1***)"},
      {RE2(R"((?i)(://)([^:@/\s]+):([^@/\s]*)@)", latin1()), R"(\1***:***@)"},
      // "/zones/<id>/zones/<id>/": the two paths share a slash.
      {RE2(R"((/zones/)[0-9a-fA-F]{32}(/))", latin1()), R"(\1***\2)", true},
  };
  return r;
}

[[maybe_unused]] const bool kRulesReady = (rules(), true);

}  // namespace

std::string ScrubText(std::string_view text) {
  std::string out(text);
  if (out.empty()) return out;
  for (int i = 0; i < 3; ++i) {
    const Rule& rule = rules()[i];
    while (RE2::GlobalReplace(&out, rule.pattern, rule.rewrite) > 0 && rule.untilStable) {
    }
  }
  return out;
}

}  // namespace orvane::secret
