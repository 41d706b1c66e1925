#include "base/json.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/text.h"

namespace orvane::json {

namespace {

// A parse error says where and what kind of fault, never the text it read: nlohmann's
// message ends with "; last read: '<text>'" or quotes a number, and a settings file or an
// API answer may hold secrets there.
std::string describeParseError(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  for (std::string_view cut : {std::string_view("; last read"), std::string_view(" '")}) {
    if (auto at = what.find(cut); at != std::string_view::npos) what = what.substr(0, at);
  }
  return "json: " + std::string(what);
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a "\uXXXX" escape starting at `pos` (the backslash), or -1.
int escapedUnit(std::string_view text, size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = pos + 2; i < pos + 6; ++i) {
    if (!isHex(text[i])) return -1;
    unit = unit * 16 + (text[i] <= '9' ? text[i] - '0' : (text[i] | 0x20) - 'a' + 10);
  }
  return unit;
}

// One pass before nlohmann sees the text: refuses nesting deeper than kMaxDepth (the
// parsed value is copied and destroyed recursively) and objects of more than kMaxMembers
// members (each member is inserted by a scan of those before it), and applies the reader rules that
// nlohmann does not: invalid UTF-8 and lone surrogate escapes read as U+FFFD.
base::Result<std::string> prepare(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t depth = 0;
  bool inString = false;
  // Per open bracket: whether it is an object, and the commas seen directly inside it.
  std::array<bool, kMaxDepth + 1> isObject{};
  std::array<size_t, kMaxDepth + 1> commas{};
  for (size_t pos = 0; pos < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      base::AppendRune(out, base::DecodeRune(text, pos));
      continue;
    }
    if (inString) {
      if (c == '"') {
        inString = false;
      } else if (c == '\\') {
        int unit = escapedUnit(text, pos);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          int low = escapedUnit(text, pos + 6);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            out.append(text.substr(pos, 12));
            pos += 12;
          } else {
            out += "\\uFFFD";
            pos += 6;
          }
          continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          out += "\\uFFFD";
          pos += 6;
          continue;
        }
        // Any other escape: copy the backslash and the character it escapes together.
        out += static_cast<char>(c);
        ++pos;
        if (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) out += text[pos++];
        continue;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        return base::Fail(fmt::format("json: nesting deeper than {} levels at byte {}", kMaxDepth, pos + 1));
      }
      isObject[depth] = c == '{';
      commas[depth] = 0;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',' && depth > 0 && isObject[depth] && ++commas[depth] >= kMaxMembers) {
      return base::Fail(fmt::format("json: an object of more than {} members at byte {}", kMaxMembers, pos + 1));
    }
    out += static_cast<char>(c);
    ++pos;
  }
  return out;
}

// Escapes the characters that the writer must not emit raw. They only occur inside strings
// (structural text is ASCII without them), so a byte-level pass over the dump is safe.
std::string escapeSpecials(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == 0xE2 && i + 2 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(in[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(in[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(in[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string dump(const Value& v, int indent) {
  return escapeSpecials(v.dump(indent, ' ', false, Value::error_handler_t::replace));
}

}  // namespace

base::Result<Value> Parse(std::string_view text) {
  auto prepared = prepare(text);
  if (!prepared) return base::Fail(prepared.error());
  try {
    return Value::parse(prepared->begin(), prepared->end());
  } catch (const std::exception& e) {
    return base::Fail(describeParseError(e.what()));
  }
}

namespace {

// Follows the parse of a document only as far as the top-level member it looks for.
class LeadingMember final : public nlohmann::json_sax<Value> {
 public:
  explicit LeadingMember(std::string_view key) : key_(key) {}
  std::optional<int64_t> found;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t v) override { return integer(v); }
  bool number_unsigned(number_unsigned_t v) override {
    return v <= static_cast<number_unsigned_t>(INT64_MAX) ? integer(static_cast<int64_t>(v)) : scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // not an object: nothing to find
    return open();
  }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    atKey_ = depth_ == 1 && k == key_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar() {
    atKey_ = false;
    return depth_ > 0;
  }
  bool integer(int64_t v) {
    if (atKey_ && depth_ == 1) {
      found = v;
      return false;  // enough read
    }
    return scalar();
  }
  bool open() {
    atKey_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return depth_ > 0;
  }
  std::string_view key_;
  size_t depth_ = 0;
  bool atKey_ = false;
};

}  // namespace

std::optional<int64_t> LeadingIntegerMember(std::string_view text, std::string_view key) {
  std::string prepared;
  prepared.reserve(text.size());
  // Invalid UTF-8 and lone surrogates read as U+FFFD, as in Parse; the depth limit is no
  // concern for a reader that keeps no tree.
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) >= 0x80) {
      base::AppendRune(prepared, base::DecodeRune(text, pos));
    } else {
      prepared += text[pos++];
    }
  }
  LeadingMember reader(key);
  try {
    (void)Value::sax_parse(prepared, &reader);
  } catch (const std::exception&) {
  }
  return reader.found;
}

std::string Write(const Value& v) { return dump(v, -1); }

std::string WriteIndented(const Value& v) { return dump(v, 2); }

Value Map(std::initializer_list<std::pair<std::string, Value>> members) {
  std::map<std::string, Value> sorted(members.begin(), members.end());
  Value obj = Value::object();
  for (auto& [k, val] : sorted) obj[k] = val;
  return obj;
}

std::string_view KindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    default: return "value";
  }
}

ObjectReader::ObjectReader(const Value& v) : obj_(&v) {
  if (!v.is_object() && !v.is_null()) {
    err_ = base::Error(fmt::format("json: cannot read {} as an object", KindName(v)));
  }
}

const Value* ObjectReader::Find(std::string_view key) const {
  const Value* found = FindMember(key);
  return found && !found->is_null() ? found : nullptr;
}

const Value* ObjectReader::FindMember(std::string_view key) const {
  if (!obj_->is_object()) return nullptr;
  // Of several members that differ only in letter case, the later one wins, as a reader
  // that assigns each member in document order would have it.
  const Value* found = nullptr;
  for (auto it = obj_->begin(); it != obj_->end(); ++it) {
    if (base::EqualFoldASCII(it.key(), key)) found = &it.value();
  }
  return found;
}

namespace {
base::Error typeError(const Value& v, std::string_view key, std::string_view want) {
  return base::Error(
      fmt::format("json: cannot read {} into field \"{}\" of type {}", KindName(v), key, want));
}
}  // namespace

ObjectReader& ObjectReader::Read(std::string_view key, std::string& out) {
  if (err_) return *this;
  if (const Value* v = Find(key)) {
    if (v->is_string()) {
      out = v->get<std::string>();
    } else {
      err_ = typeError(*v, key, "string");
    }
  }
  return *this;
}

ObjectReader& ObjectReader::Read(std::string_view key, int64_t& out) {
  if (err_) return *this;
  if (const Value* v = Find(key)) {
    if (v->is_number_unsigned()) {
      auto u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        err_ = base::Error(fmt::format(
            "json: number {} out of range for field \"{}\" of type integer", u, key));
      } else {
        out = static_cast<int64_t>(u);
      }
    } else if (v->is_number_integer()) {
      out = v->get<int64_t>();
    } else if (v->is_number_float()) {
      err_ = base::Error(fmt::format(
          "json: cannot read number {} into field \"{}\" of type integer", v->dump(), key));
    } else {
      err_ = typeError(*v, key, "integer");
    }
  }
  return *this;
}

ObjectReader& ObjectReader::Read(std::string_view key, bool& out) {
  if (err_) return *this;
  if (const Value* v = Find(key)) {
    if (v->is_boolean()) {
      out = v->get<bool>();
    } else {
      err_ = typeError(*v, key, "bool");
    }
  }
  return *this;
}

base::Result<> ObjectReader::Finish() const {
  if (err_) return base::Fail(*err_);
  return {};
}

}  // namespace orvane::json
