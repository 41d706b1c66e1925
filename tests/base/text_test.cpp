#include "base/text.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(TrimSpace, UnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\u00a0\u3000token\u3000\u00a0", "token"},
      {"\u2003a b\u205f", "a b"},
      {"\xff  ", "\xff"},  // an invalid byte is not white space
      {"  中文  ", "中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(DecodeRune, InvalidSequencesBecomeReplacementOneByteAtATime) {
  std::string s = "a\xe4\xb8" "b\xed\xa0\x80";  // truncated CJK, then an encoded surrogate
  std::u32string got;
  for (size_t pos = 0; pos < s.size();) got += DecodeRune(s, pos);
  EXPECT_EQ(got, U"a\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD");
}

TEST(CutUTF8, NoCharacterIsSplitAndShortTextsStayAsTheyAre) {
  EXPECT_EQ(CutUTF8("短", 10, "…"), "短");
  EXPECT_EQ(CutUTF8("abcdef", 3, "…"), "abc…");
  // "中" is three bytes: a cut inside it goes back to its start.
  EXPECT_EQ(CutUTF8("a中文", 2, "…"), "a…");
  EXPECT_EQ(CutUTF8("a中文", 4, "…"), "a中…");
}

}  // namespace
}  // namespace orvane::base
