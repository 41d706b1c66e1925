#include "base/json.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvane::json
