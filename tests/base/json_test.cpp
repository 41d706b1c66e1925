#include "base/json.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace orvane::json {
namespace {

TEST(JsonWrite, RecordsKeepOrderMapsSortAndSpecialsAreEscaped) {
  Value rec = Value::object();
  rec["zeta"] = "<a&b>";
  rec["alpha"] = "line\u2028sep\u2029中文";
  rec["m"] = Map({{"msgtype", "markdown"}, {"markdown", Map({{"title", "t"}, {"text", "x\ny"}})}});
  EXPECT_EQ(Write(rec),
            R"({"zeta":"\u003ca\u0026b\u003e","alpha":"line\u2028sep\u2029中文",)"
            R"("m":{"markdown":{"text":"x\ny","title":"t"},"msgtype":"markdown"}})");
}

TEST(JsonWrite, InvalidUtf8BecomesReplacementCharacter) {
  Value v = Value::object();
  v["s"] = std::string("a\xff" "b");
  EXPECT_EQ(Write(v), "{\"s\":\"a\xEF\xBF\xBD" "b\"}");
}

TEST(JsonWrite, IndentedLayout) {
  Value v = Value::object();
  v["a"] = 1;
  v["b"] = "x";
  EXPECT_EQ(WriteIndented(v), "{\n  \"a\": 1,\n  \"b\": \"x\"\n}");
}

TEST(JsonParse, RejectsTrailingTextAndEmptyInput) {
  EXPECT_TRUE(Parse(R"({"a":1})"));
  EXPECT_FALSE(Parse(R"({"a":1} x)"));
  auto empty = Parse("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message().starts_with("json: "));
}

TEST(ObjectReader, MatchesKeysWithoutCaseAndSkipsNullAndUnknown) {
  auto v = Parse(R"({"TTL": 5, "Name": "x", "flag": null, "other": [1]})");
  ASSERT_TRUE(v);
  int64_t ttl = 0;
  std::string name;
  bool flag = true;
  ObjectReader r(*v);
  r.Read("ttl", ttl).Read("name", name).Read("flag", flag);
  EXPECT_TRUE(r.Finish());
  EXPECT_EQ(ttl, 5);
  EXPECT_EQ(name, "x");
  EXPECT_TRUE(flag);  // null leaves the field as it was
}

TEST(ObjectReader, WrongTypesAreErrors) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {R"({"n": "5"})", "json: cannot read string into field \"n\" of type integer"},
      {R"({"n": 1.5})", "json: cannot read number 1.5 into field \"n\" of type integer"},
      {R"({"n": 1e2})", "json: cannot read number 100.0 into field \"n\" of type integer"},
      {R"({"n": 9223372036854775808})",
       "json: number 9223372036854775808 out of range for field \"n\" of type integer"},
      {R"({"s": 5})", "json: cannot read number into field \"s\" of type string"},
      {R"({"b": 1})", "json: cannot read number into field \"b\" of type bool"},
      {R"([1])", "json: cannot read array as an object"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.doc);
    ASSERT_TRUE(v) << c.doc;
    int64_t n = 0;
    std::string s;
    bool b = false;
    ObjectReader r(*v);
    r.Read("n", n).Read("s", s).Read("b", b);
    auto done = r.Finish();
    ASSERT_FALSE(done) << c.doc;
    EXPECT_EQ(done.error().message(), c.want) << c.doc;
  }
}


TEST(JsonParse, NestingBeyondTheLimitIsAParseErrorNotACrash) {
  auto nested = [](size_t levels, char open, char close) {
    return std::string(levels, open) + std::string(levels, close);
  };
  EXPECT_TRUE(Parse(nested(kMaxDepth, '[', ']')));
  // Brackets inside strings do not count.
  EXPECT_TRUE(Parse("[\"" + std::string(1000, '[') + "\"]"));
  for (size_t levels : {kMaxDepth + 1, size_t{100000}}) {
    auto deep = Parse(R"({"success":true,"result":)" + nested(levels, '[', ']') + "}");
    ASSERT_FALSE(deep) << levels;
    EXPECT_EQ(deep.error().message(), fmt::format("json: nesting deeper than {} levels at byte {}", kMaxDepth,
                                                  kMaxDepth + 25));
  }
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  EXPECT_FALSE(Parse(objects + "1" + std::string(100000, '}')));
}

TEST(JsonParse, ObjectsOfTooManyMembersAreRefusedArraysAndStringsAreNot) {
  auto object = [](size_t members) {
    std::string text = "{";
    for (size_t i = 0; i < members; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    return text + "}";
  };
  EXPECT_TRUE(Parse(object(kMaxMembers)));
  auto many = Parse(object(100000));  // quadratic to insert: refused before nlohmann reads it
  ASSERT_FALSE(many);
  EXPECT_NE(many.error().message().find("more than 4096 members"), std::string::npos) << many.error().message();
  // Nested objects count on their own; commas in arrays and strings are not members.
  std::string list = "[";
  for (int i = 0; i < 20000; ++i) list += i ? ",1" : "1";
  list += "]";
  std::string nested = "{\"a\":" + object(kMaxMembers) + ",\"b\":" + list + ",\"c\":\"" +
                       std::string(20000, ',') + "\"}";
  EXPECT_TRUE(Parse(nested)) << Parse(nested).error().message();
}

TEST(JsonParse, InvalidUtf8AndLoneSurrogatesReadAsReplacementCharacter) {
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {"{\"s\":\"a\xff" "b\"}", "a\xEF\xBF\xBD" "b"},
      {"{\"s\":\"\xE4\xB8\"}", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a cut-off character
      {R"({"s":"x\ud800y"})", "x\xEF\xBF\xBDy"},
      {R"({"s":"\udc00"})", "\xEF\xBF\xBD"},
      {R"({"s":"\ud800\u0041"})", "\xEF\xBF\xBD" "A"},
      {R"({"s":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},  // a proper pair stays
      {R"({"s":"\\ud800"})", "\\ud800"},                 // an escaped backslash, not an escape
  };
  for (const auto& c : cases) {
    auto v = Parse(c.doc);
    ASSERT_TRUE(v) << c.doc << ": " << v.error().message();
    std::string s;
    ASSERT_TRUE(ObjectReader(*v).Read("s", s).Finish());
    EXPECT_EQ(s, c.want) << c.doc;
  }
}

TEST(JsonParse, ErrorsSayWhereButNeverQuoteTheText) {
  const std::string secret = "cf-SUPERSECRET-123";
  const std::string docs[] = {
      R"({"cf_api_token": ")" + secret,                        // unterminated string
      R"({"cf_api_token": )" + secret + "}",                   // bare word
      R"({"cf_api_token": "x", )" + secret + "}",             // bad member name
      R"({"n": 1e99999)" + secret,                             // number overflow
      R"({"s": "\u1z)" + secret + "\"}",                       // broken escape
      "{\"s\": \"" + secret + std::string("\x01") + "\"}",  // control character
  };
  for (const auto& doc : docs) {
    auto v = Parse(doc);
    ASSERT_FALSE(v) << doc;
    const std::string& msg = v.error().message();
    EXPECT_TRUE(msg.starts_with("json: ")) << msg;
    EXPECT_EQ(msg.find("SUPERSECRET"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("SUPER"), std::string::npos) << msg;
  }
  auto huge = Parse(R"({"success":true,"result":")" + std::string(1 << 20, 'x'));
  ASSERT_FALSE(huge);
  EXPECT_LT(huge.error().message().size(), 200u);
}

TEST(ObjectReader, OfMembersDifferingOnlyInCaseTheLaterWins) {
  struct Case {
    const char* doc;
    int64_t want;
  } cases[] = {
      {R"({"ttl": 1, "TTL": 2})", 2},
      {R"({"TTL": 1, "ttl": 2})", 2},
      {R"({"Ttl": 1, "ttl": 2, "tTL": 3})", 3},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.doc);
    ASSERT_TRUE(v);
    int64_t ttl = 0;
    ASSERT_TRUE(ObjectReader(*v).Read("ttl", ttl).Finish());
    EXPECT_EQ(ttl, c.want) << c.doc;
  }
}

}  // namespace
}  // namespace orvane::json
