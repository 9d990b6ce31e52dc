/*
 * Converts between JSON text and the Value tree. Parsing feeds nlohmann's SAX events into
 * ValueBuilder, which builds the tree in place while enforcing limits on depth, on the number of
 * values and on text bytes. Json::parse then turns the builder's state into errors: budget
 * overruns carry the prefix that isTooLarge recognizes, and everything else reads as invalid JSON.
 * Writing first checks the tree with validLeafOrContainer, then converts it to an ordered_json
 * with toJson and dumps it.
 */
#include "platform/storage/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace platform {

namespace {

// isTooLarge looks for this exact prefix, so changing the text here changes what both functions
// agree on.
constexpr std::string_view kTooLargeText = "The data couldn’t be read because it is too large: ";

Error jsonError(const std::string& why) {
  return Error::make(Json::kErrorDomain, Json::kErrorCode,
                     "The data couldn’t be read because it isn’t valid JSON: " + why);
}

// Builds a Value straight from the parser's events, with an explicit stack
// (no recursion), a depth limit and a budget of values and text bytes.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // A maxDepth of 0 selects the default. maxValues and maxBytes have no such fallback, so 0 there
  // rejects the first value or any non-empty text.
  explicit ValueBuilder(const JsonReadOptions& options)
      : m_maxDepth(options.maxDepth == 0 ? Json::kDefaultMaxDepth : options.maxDepth),
        m_maxValues(options.maxValues),
        m_maxBytes(options.maxBytes) {}

  bool null() override { return add(Value()); }
  bool boolean(bool b) override { return add(Value(b)); }
  bool number_integer(number_integer_t n) override { return add(Value(static_cast<long long>(n))); }
  // Values up to INT64_MAX are stored as signed, so 5 arrives the same way whichever callback
  // delivers it; only larger values, such as 2^63, keep an unsigned Value.
  bool number_unsigned(number_unsigned_t n) override {
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return add(Value(static_cast<long long>(n)));
    }
    return add(Value(static_cast<unsigned long long>(n)));
  }
  bool number_float(number_float_t d, const string_t&) override { return add(Value(static_cast<double>(d))); }
  bool string(string_t& s) override { return takeBytes(s.size()) && add(Value(std::move(s))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Value(Dictionary())); }
  // Keys count against the text budget but not as values; the key waits in the innermost
  // container's slot until the next add stores the value under it.
  bool key(string_t& k) override {
    if (!takeBytes(k.size())) return false;
    m_keys.back() = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value(Array())); }
  bool end_array() override { return close(); }
  // Only the first message is kept. Returning false stops the parse, and sax_parse then returns
  // false.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    if (m_error.empty()) {
      m_error = std::string(ex.what()) + " (at byte " + std::to_string(position) + ")";
    }
    return false;
  }

  Value& result() { return m_root; }
  const std::string& error() const { return m_error; }
  bool tooLarge() const { return m_tooLarge; }

 private:
  bool fail(std::string why) {
    if (m_error.empty()) {
      m_error = std::move(why);
    }
    return false;
  }
  bool overBudget(std::string why) {
    m_tooLarge = true;
    return fail(std::move(why));
  }
  // The check subtracts from the budget instead of adding to m_bytes, so the sum cannot overflow;
  // m_bytes never exceeds m_maxBytes, so the subtraction cannot wrap either. With max 10 and 8
  // already used, n=3 fails and n=2 passes.
  bool takeBytes(size_t n) {
    if (n > m_maxBytes - m_bytes) return overBudget("more than " + std::to_string(m_maxBytes) + " bytes of text");
    m_bytes += n;
    return true;
  }
  // Every value counts, containers included, so [1,2] uses three. With an empty stack the value
  // becomes the root; otherwise it is appended to the array or set under the pending key.
  bool add(Value v) {
    if (++m_values > m_maxValues) return overBudget("more than " + std::to_string(m_maxValues) + " values");
    if (m_stack.empty()) {
      m_root = std::move(v);
      return true;
    }
    Value& top = m_stack.back();
    if (top.isArray()) {
      top.asArray()->append(std::move(v));
    } else {
      top.asDictionary()->set(m_keys.back(), std::move(v));
    }
    return true;
  }
  // With maxDepth 2, "[[" opens two containers and a third "[" fails. A depth failure does not set
  // m_tooLarge, so it is reported as invalid JSON. The container is added to its parent before it
  // is pushed, and each level gets its own key slot.
  bool open(Value container) {
    if (m_stack.size() >= m_maxDepth) {
      return fail("nested more than " + std::to_string(m_maxDepth) + " levels deep");
    }
    if (!add(container)) return false;  // handles share storage: filling the stack entry fills the tree
    m_stack.push_back(std::move(container));
    m_keys.emplace_back();
    return true;
  }
  // m_stack and m_keys shrink together, keeping one entry per open container.
  bool close() {
    m_stack.pop_back();
    m_keys.pop_back();
    return true;
  }

  size_t m_maxDepth;
  size_t m_maxValues;
  size_t m_maxBytes;
  size_t m_values = 0;
  size_t m_bytes = 0;
  bool m_tooLarge = false;
  Value m_root;
  std::vector<Value> m_stack;
  std::vector<std::string> m_keys;
  std::string m_error;
};

using OrderedJson = nlohmann::ordered_json;

// The top level is depth 0, and any item deeper than kDefaultMaxDepth fails. NaN and infinity
// fail, since JSON cannot express them, and so does any type not listed.
bool validLeafOrContainer(const Value& v, size_t depth) {
  if (depth > Json::kDefaultMaxDepth) {
    return false;
  }
  switch (v.type()) {
    case ValueType::Null:
    case ValueType::Bool:
    case ValueType::String:
      return true;
    case ValueType::Number: {
      Number n = *v.asNumber();
      return !n.isFloating() || std::isfinite(n.m_double);
    }
    case ValueType::Array:
      for (const Value& item : Array(*v.asArray())) {
        if (!validLeafOrContainer(item, depth + 1)) {
          return false;
        }
      }
      return true;
    case ValueType::Dictionary:
      for (const auto& entry : Dictionary(*v.asDictionary())) {
        if (!validLeafOrContainer(entry.second, depth + 1)) {
          return false;
        }
      }
      return true;
    default:
      return false;
  }
}

// Expects a tree already checked by validLeafOrContainer; Null and other types reach default and
// become JSON null. ordered_json keeps insertion order, so with sortedKeys the output lists keys
// sorted, otherwise in the order dict.keys() gives.
OrderedJson toJson(const Value& v, bool sortedKeys) {
  switch (v.type()) {
    case ValueType::Bool:
      return *v.asBool();
    case ValueType::String:
      return *v.asString();
    case ValueType::Number: {
      Number n = *v.asNumber();
      if (n.isFloating()) {
        return n.m_double;
      }
      if (n.isSigned()) {
        return n.m_int;
      }
      return n.m_uint;
    }
    case ValueType::Array: {
      OrderedJson out = OrderedJson::array();
      for (const Value& item : Array(*v.asArray())) {
        out.push_back(toJson(item, sortedKeys));
      }
      return out;
    }
    case ValueType::Dictionary: {
      OrderedJson out = OrderedJson::object();
      Dictionary dict = *v.asDictionary();
      std::vector<std::string> keys = dict.keys();
      if (sortedKeys) {
        std::sort(keys.begin(), keys.end());
      }
      for (const std::string& key : keys) {
        out[key] = toJson(dict[key], sortedKeys);
      }
      return out;
    }
    default:
      return nullptr;
  }
}

}  // namespace

// tooLarge is tested before ok because a budget failure also makes sax_parse return false, and it
// must still get the too-large prefix. "malformed" covers failures that recorded no message.
Result<Value> Json::parse(std::string_view text, ReadOptions options) {
  ValueBuilder builder(options);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return jsonError(e.what());
  }
  if (builder.tooLarge()) {
    return Error::make(kErrorDomain, kErrorCode, std::string(kTooLargeText) + builder.error());
  }
  if (!ok) {
    return jsonError(builder.error().empty() ? std::string("malformed") : builder.error());
  }
  Value& root = builder.result();
  // A top-level scalar such as 42 parses, but it is refused unless allowFragments is set.
  if (!options.allowFragments && !root.isArray() && !root.isDictionary()) {
    return jsonError("JSON text did not start with array or object and option to allow fragments not set.");
  }
  return std::move(root);
}

// Every error from this file has the same domain and code, so only the message prefix tells a
// too-large error apart.
bool Json::isTooLarge(const Error& error) {
  return error.domain == kErrorDomain && error.code == kErrorCode &&
         error.localizedDescription().starts_with(kTooLargeText);
}

// Views the bytes as characters without copying them.
Result<Value> Json::parse(const Bytes& bytes, ReadOptions options) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

bool Json::isValidJSONObject(const Value& value) {
  return (value.isArray() || value.isDictionary()) && validLeafOrContainer(value, 0);
}

// Validating first turns NaN and unsupported types into an error rather than letting toJson write
// them as null. dump(-1) writes compact text; pretty indents by 2 spaces.
Result<std::string> Json::serialize(const Value& value, WriteOptions options) {
  bool topOk = value.isArray() || value.isDictionary() || options.allowFragments;
  if (!topOk || !validLeafOrContainer(value, 0)) {
    return Error::make(
        kErrorDomain, kErrorCode,
        "Invalid object for JSON writing: " + value.typeName() + " (or a value inside it) cannot be written as JSON.");
  }
  try {
    return toJson(value, options.sortedKeys).dump(options.pretty ? 2 : -1);
  } catch (const std::exception& e) {
    // Invalid UTF-8 in a string.
    return Error::make(kErrorDomain, kErrorCode, std::string("Invalid string for JSON writing: ") + e.what());
  }
}

// An error from serialize passes through unchanged; on success the text's bytes are copied into
// Bytes.
Result<Bytes> Json::serializeData(const Value& value, WriteOptions options) {
  Result<std::string> text = serialize(value, options);
  if (!text) {
    return text.error();
  }
  return Bytes(text->begin(), text->end());
}

}  // namespace platform
