// The strategies of the encoder and the decoder, and the option snapshots
// each coding call takes of them.
//
// Every strategy is a small tagged value: a kind and, for the kinds that
// need one, its payload (a shared date formatter, a closure, three texts).
// A passthrough type resolver decides which tree values (platform::Value
// members of a coded type) go into the tree, or come out of it, unchanged;
// the default, NoPassthroughTypes, passes nothing through.
//
// Thread safety: plain values; closures are called on the coding thread.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/time/DateFormatter.h"
#include "platform/values/Value.h"
#include "sdk/data-coder/CodingKey.h"
#include "sdk/data-coder/CodingValues.h"

namespace coding {

// Forward declarations are enough, since the closures only take these by reference.
class Encoder;
class Decoder;

using UserInfo = std::map<std::string, std::any>;

// The resolver role: one static question, `passesThrough`.
struct NoPassthroughTypes {
  // The default resolver answers no for every value.
  static bool passesThrough(const platform::Value&) { return false; }
};
using PassthroughTypeResolver = bool (*)(const platform::Value& value);

// The texts that stand for +infinity, -infinity and NaN. The decoder compares them by exact
// equality in that order, so if two are equal, the earlier one wins.
struct NonConformingFloatStrings {
  std::string positiveInfinity;
  std::string negativeInfinity;
  std::string nan;
};

// --- encoding ---------------------------------------------------------------

struct DateEncodingStrategy {
  enum class Kind { DeferredToDate, SecondsSince1970, MillisecondsSince1970, Iso8601, Formatted, Custom };
  using Closure = std::function<void(const Date& date, Encoder& encoder)>;

  // Dates defer to the Date type's own coding unless another kind is chosen.
  Kind kind = Kind::DeferredToDate;
  // Used only by Formatted. It is shared, so copies of the options use one formatter object.
  std::shared_ptr<const platform::DateFormatter> formatter;
  // Used only by Custom.
  Closure closure;

  // The factories fill the members in declaration order: kind, formatter, closure.
  static DateEncodingStrategy deferredToDate() { return {Kind::DeferredToDate, {}, {}}; }
  static DateEncodingStrategy secondsSince1970() { return {Kind::SecondsSince1970, {}, {}}; }
  static DateEncodingStrategy millisecondsSince1970() { return {Kind::MillisecondsSince1970, {}, {}}; }
  static DateEncodingStrategy iso8601() { return {Kind::Iso8601, {}, {}}; }
  static DateEncodingStrategy formatted(std::shared_ptr<const platform::DateFormatter> f) {
    return {Kind::Formatted, std::move(f), {}};
  }
  static DateEncodingStrategy custom(Closure c) { return {Kind::Custom, {}, std::move(c)}; }
};

struct DataEncodingStrategy {
  enum class Kind { DeferredToData, Base64, Blob, Custom };
  using Closure = std::function<void(const Data& data, Encoder& encoder)>;

  // Data defaults to Base64, unlike dates, which default to the type's own coding.
  Kind kind = Kind::Base64;
  Closure closure;

  static DataEncodingStrategy deferredToData() { return {Kind::DeferredToData, {}}; }
  static DataEncodingStrategy base64() { return {Kind::Base64, {}}; }
  static DataEncodingStrategy blob() { return {Kind::Blob, {}}; }
  static DataEncodingStrategy custom(Closure c) { return {Kind::Custom, std::move(c)}; }
};

struct NonConformingFloatEncodingStrategy {
  enum class Kind { Throw, ConvertToString };

  // By default, infinities and NaN are an error rather than text.
  Kind kind = Kind::Throw;
  NonConformingFloatStrings strings;

  static NonConformingFloatEncodingStrategy throwing() { return {Kind::Throw, {}}; }
  // The arguments are in the order +infinity, -infinity, NaN.
  static NonConformingFloatEncodingStrategy convertToString(std::string positiveInfinity, std::string negativeInfinity,
                                                            std::string nan) {
    return {Kind::ConvertToString, {std::move(positiveInfinity), std::move(negativeInfinity), std::move(nan)}};
  }
};

struct KeyEncodingStrategy {
  enum class Kind { UseDefaultKeys, ConvertToSnakeCase, Custom };
  // Given the full path (the key to convert last), the key to use.
  using Closure = std::function<CodingKey(const CodingPath& path)>;

  Kind kind = Kind::UseDefaultKeys;
  // Used only by Custom.
  Closure closure;

  static KeyEncodingStrategy useDefaultKeys() { return {Kind::UseDefaultKeys, {}}; }
  static KeyEncodingStrategy convertToSnakeCase() { return {Kind::ConvertToSnakeCase, {}}; }
  static KeyEncodingStrategy custom(Closure c) { return {Kind::Custom, std::move(c)}; }
};

// The defaults are: dates deferred, data as Base64, an error on non-conforming floats, keys
// unchanged, nothing passed through, and empty userInfo.
struct EncoderOptions {
  DateEncodingStrategy dateEncodingStrategy;
  DataEncodingStrategy dataEncodingStrategy;
  NonConformingFloatEncodingStrategy nonConformingFloatEncodingStrategy;
  KeyEncodingStrategy keyEncodingStrategy;
  // This is a plain function pointer, so a resolver can hold no state. It must be a static
  // function or a lambda without captures.
  PassthroughTypeResolver passthroughTypeResolver = &NoPassthroughTypes::passesThrough;
  UserInfo userInfo;
};

// --- decoding ---------------------------------------------------------------

struct DateDecodingStrategy {
  enum class Kind { DeferredToDate, SecondsSince1970, MillisecondsSince1970, Iso8601, Formatted, Custom };
  using Closure = std::function<Date(Decoder& decoder)>;

  Kind kind = Kind::DeferredToDate;
  // Read only by Formatted. If it is null, every string is reported as not matching the format.
  std::shared_ptr<const platform::DateFormatter> formatter;
  Closure closure;

  static DateDecodingStrategy deferredToDate() { return {Kind::DeferredToDate, {}, {}}; }
  static DateDecodingStrategy secondsSince1970() { return {Kind::SecondsSince1970, {}, {}}; }
  static DateDecodingStrategy millisecondsSince1970() { return {Kind::MillisecondsSince1970, {}, {}}; }
  // Parsed with platform::Iso8601. Text that fails to parse is reported as corrupted data.
  static DateDecodingStrategy iso8601() { return {Kind::Iso8601, {}, {}}; }
  static DateDecodingStrategy formatted(std::shared_ptr<const platform::DateFormatter> f) {
    return {Kind::Formatted, std::move(f), {}};
  }
  static DateDecodingStrategy custom(Closure c) { return {Kind::Custom, {}, std::move(c)}; }
};

struct DataDecodingStrategy {
  enum class Kind { DeferredToData, Base64, Blob, Custom };
  using Closure = std::function<Data(Decoder& decoder)>;

  // Base64 decoding uses the standard alphabet and requires padding. A value that is not a string
  // is a type mismatch.
  Kind kind = Kind::Base64;
  Closure closure;

  static DataDecodingStrategy deferredToData() { return {Kind::DeferredToData, {}}; }
  static DataDecodingStrategy base64() { return {Kind::Base64, {}}; }
  // Accepts a byte value as it is, or else a string holding Base64. Anything else is a type
  // mismatch.
  static DataDecodingStrategy blob() { return {Kind::Blob, {}}; }
  static DataDecodingStrategy custom(Closure c) { return {Kind::Custom, std::move(c)}; }
};

struct NonConformingFloatDecodingStrategy {
  enum class Kind { Throw, ConvertFromString };

  Kind kind = Kind::Throw;
  // Matched against string values only, and only when kind is ConvertFromString.
  NonConformingFloatStrings strings;

  static NonConformingFloatDecodingStrategy throwing() { return {Kind::Throw, {}}; }
  static NonConformingFloatDecodingStrategy convertFromString(std::string positiveInfinity,
                                                              std::string negativeInfinity, std::string nan) {
    return {Kind::ConvertFromString, {std::move(positiveInfinity), std::move(negativeInfinity), std::move(nan)}};
  }
};

struct KeyDecodingStrategy {
  enum class Kind { UseDefaultKeys, ConvertFromSnakeCase, Custom };
  using Closure = std::function<CodingKey(const CodingPath& path)>;

  Kind kind = Kind::UseDefaultKeys;
  Closure closure;

  static KeyDecodingStrategy useDefaultKeys() { return {Kind::UseDefaultKeys, {}}; }
  static KeyDecodingStrategy convertFromSnakeCase() { return {Kind::ConvertFromSnakeCase, {}}; }
  static KeyDecodingStrategy custom(Closure c) { return {Kind::Custom, std::move(c)}; }
};

// The defaults mirror EncoderOptions: dates deferred, Base64 data, an error on non-conforming
// floats, keys as written, and no passthrough.
struct DecoderOptions {
  DateDecodingStrategy dateDecodingStrategy;
  DataDecodingStrategy dataDecodingStrategy;
  NonConformingFloatDecodingStrategy nonConformingFloatDecodingStrategy;
  KeyDecodingStrategy keyDecodingStrategy;
  PassthroughTypeResolver passthroughTypeResolver = &NoPassthroughTypes::passesThrough;
  UserInfo userInfo;
};

}  // namespace coding
