// The program's JSON rules, in one place.
//
// Reading: member names match without regard to letter case (of two that differ only in
// case, the later one wins), unknown members are ignored, missing or null members leave the
// field at its zero value, a value of the wrong type or text after the document is an
// error. Invalid UTF-8 and lone surrogate escapes read as U+FFFD. Nesting deeper than
// kMaxDepth is a parse error, and parse errors say where and what went wrong without
// quoting the text they read.
//
// Nothing here throws: nlohmann is touched only in this module and in the non-throwing
// queries callers make of a Value (is_*, find, iteration, size, construction).
//
// Writing: record fields in declaration order (build them into a Value in that order),
// key-to-value maps in ascending byte order of their keys (build them with Map), no
// whitespace except the configuration file's indented layout, "<" ">" "&" U+2028 U+2029
// escaped as \u sequences, other non-ASCII text as UTF-8 (invalid UTF-8 becomes U+FFFD).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace orvane::json {

// Objects keep insertion order, so a record written field by field keeps declaration order.
using Value = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused. Every document the program
// reads is at most a few levels deep; the limit keeps the recursive copy and destruction
// of a parsed value far from the stack's end.
inline constexpr size_t kMaxDepth = 64;
// Objects with more members than this are refused too: members are kept in order, each
// found by a scan of those before it, so reading is quadratic in their number. The
// program's own objects have a few dozen at most.
inline constexpr size_t kMaxMembers = 4096;

[[nodiscard]] base::Result<Value> Parse(std::string_view text);

// The integer member `key` of a top-level object, read as far as the text is valid JSON: a
// document that breaks after the member (a number out of range, NaN, a cut) still yields it.
// Nothing when the member is absent before the first error or is no integer of 64 bits.
std::optional<int64_t> LeadingIntegerMember(std::string_view text, std::string_view key);

// Compact text.
std::string Write(const Value& v);
// Two-space indent, "key": value, no line feed after the closing bracket.
std::string WriteIndented(const Value& v);

// A record's members as they are written, in declaration order: each a name and how to get
// its value from the record. One table per record keeps its JSON shape in one place.
template <class R>
using FieldTable = std::initializer_list<std::pair<std::string_view, Value (*)(const R&)>>;

template <class R>
Value WriteFields(const R& record, FieldTable<R> fields) {
  Value v = Value::object();
  for (const auto& [name, get] : fields) v[std::string(name)] = get(record);
  return v;
}

// An object whose members are sorted by key, for payloads that are maps rather than records.
Value Map(std::initializer_list<std::pair<std::string, Value>> members);

// Reads the fields of one record from an object value. The first problem is kept and
// reported by Finish(); later reads after a problem do nothing.
class ObjectReader {
 public:
  // `v` must be an object or null (null reads as an object with no members).
  explicit ObjectReader(const Value& v);

  ObjectReader& Read(std::string_view key, std::string& out);
  ObjectReader& Read(std::string_view key, int64_t& out);
  ObjectReader& Read(std::string_view key, bool& out);

  // The member for `key` in any letter case (the last such member), or null when absent or
  // JSON null.
  const Value* Find(std::string_view key) const;
  // The same, but a JSON null is returned as present.
  const Value* FindMember(std::string_view key) const;

  [[nodiscard]] base::Result<> Finish() const;

 private:
  const Value* obj_;
  std::optional<base::Error> err_;
};

// A record member that reads and writes as it is stored: its JSON name and where it lives.
// One table of these gives a plain record both directions, in declaration order.
template <class R>
struct Member {
  std::string_view name;
  std::variant<std::string R::*, int64_t R::*, bool R::*> field;
  bool omitWhenEmpty = false;  // a text left out of the object while it is empty
};

template <class R>
Value WriteMembers(const R& record, std::span<const Member<R>> members) {
  Value v = Value::object();
  for (const auto& m : members) {
    std::visit(
        [&](auto field) {
          const auto& value = record.*field;
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
            if (m.omitWhenEmpty && value.empty()) return;
          }
          v[std::string(m.name)] = value;
        },
        m.field);
  }
  return v;
}

// Members missing or null keep their zero values; see ObjectReader for the rest.
template <class R>
[[nodiscard]] base::Result<R> ReadMembers(const Value& v, std::span<const Member<R>> members);
// The same into a record that other code fills as well; members missing or null leave it as it is.
template <class R>
[[nodiscard]] base::Result<> ReadMembersInto(const Value& v, std::span<const Member<R>> members, R& record);

// "string", "number", "object", ... as used in type error messages.
std::string_view KindName(const Value& v);

template <class R>
base::Result<> ReadMembersInto(const Value& v, std::span<const Member<R>> members, R& record) {
  ObjectReader reader(v);
  for (const auto& m : members) std::visit([&](auto field) { reader.Read(m.name, record.*field); }, m.field);
  return reader.Finish();
}

template <class R>
base::Result<R> ReadMembers(const Value& v, std::span<const Member<R>> members) {
  R record{};
  if (auto done = ReadMembersInto(v, members, record); !done) return base::Fail(done.error());
  return record;
}

}  // namespace orvane::json
