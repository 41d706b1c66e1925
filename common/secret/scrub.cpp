#include "secret/scrub.h"

#include <re2/re2.h>

namespace orvane::secret {

namespace {

struct Rule {
  RE2 pattern;
  std::string rewrite;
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
      {RE2(R"((/zones/)[0-9a-fA-F]{32}(/))", latin1()), R"(\1***\2)"},
  };
  return r;
}

[[maybe_unused]] const bool kRulesReady = (rules(), true);

}  // namespace

std::string ScrubText(std::string_view text) {
  std::string out(text);
  if (out.empty()) return out;
  for (int i = 0; i < 3; ++i) {
    // Matches do not overlap: a zone path right after another ("/zones/<id>/zones/<id>/")
    // shares its slash with the first and is only masked by a second round. A masked part
    // never matches again, so this ends.
    while (RE2::GlobalReplace(&out, rules()[i].pattern, rules()[i].rewrite) > 0 && i == 2) {
    }
  }
  return out;
}

}  // namespace orvane::secret
