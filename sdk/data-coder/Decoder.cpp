/*
 * Turns a platform::Value tree back into typed values. A Decoder holds a stack of values, whose
 * top is the node being decoded, along with the current coding path and the options. Containers
 * keep a shared_ptr to it, so a Decoder must be owned by a shared_ptr for shared_from_this to
 * work. Keyed containers build their own lookup table once, renaming keys by the key strategy, and
 * unkeyed containers walk an array with a cursor. Values wrapping
 * RirivuduRemoteConfigValueDecoding are read through its accessors instead of the tree kinds. The
 * conversions return nullopt for null and throw DecodingError on wrong kinds or bad contents.
 */
#include "sdk/data-coder/Decoder.h"

#include <cfloat>

#include "platform/text/Base64.h"
#include "platform/time/Iso8601.h"
#include "sdk/data-coder/Coding.h"
#include "sdk/data-coder/SnakeCase.h"

namespace coding {

using platform::Value;

namespace {

DecodingError mismatch(const std::string& type, const Value& found, const CodingPath& path) {
  // Example message: "Expected to decode Bool but found <found's typeDescription> instead." The
  // error is tied to the given path.
  return DecodingError::typeMismatch(
      type, {path, "Expected to decode " + type + " but found " + found.typeDescription() + " instead."});
}

// Type names reported when the node is not a dictionary or an array, respectively.
constexpr const char* kDictionaryType = "Dictionary<String, Any>";
constexpr const char* kArrayType = "Array<Any>";

std::string keyedContainerType(const std::string& keyTypeName) { return "KeyedDecodingContainer<" + keyTypeName + ">"; }

}  // namespace

// The stack starts with the root node. A given path lets a super decoder continue its parent's
// path.
Decoder::Decoder(Value container, DecoderOptions options, CodingPath codingPath)
    : m_options(std::move(options)), m_codingPath(std::move(codingPath)) {
  m_storage.push_back(std::move(container));
}

DecodingError Decoder::typeMismatch(const std::string& type, const Value& found) const {
  return mismatch(type, found, m_codingPath);
}

DecodingError Decoder::dataCorrupted(std::string description) const {
  return DecodingError::dataCorrupted({m_codingPath, std::move(description)});
}

void Decoder::requireNonNull(const std::string& type) const {
  if (topContainer().isNull()) {
    throw DecodingError::valueNotFound(type, {m_codingPath, "Expected " + type + " but found null value instead."});
  }
}

Value Decoder::numberViewOf(const Value& node) {
  // A wrapped value exposes its number through numberValue. Any other node is returned unchanged,
  // so the numeric conversions apply one set of checks to both.
  if (auto protocolValue = node.asOpaque<RirivuduRemoteConfigValueDecoding>()) return protocolValue->numberValue();
  return node;
}

KeyedDecodingContainer Decoder::container(std::string keyTypeName) {
  const Value& top = topContainer();
  // Null is checked before the kind, so a null node reports valueNotFound rather than
  // typeMismatch.
  if (top.isNull()) {
    throw DecodingError::valueNotFound(
        keyedContainerType(keyTypeName),
        {m_codingPath, "Cannot get keyed decoding container -- found null value instead."});
  }
  std::optional<platform::Dictionary> dictionary;
  if (auto protocolValue = top.asOpaque<RirivuduRemoteConfigValueDecoding>()) {
    dictionary = protocolValue->dictionaryValue();
  } else {
    dictionary = top.asDictionary();
  }
  if (!dictionary) throw typeMismatch(kDictionaryType, top);
  // keyTypeName flows into the container's error texts and into the keys that allKeys returns.
  return KeyedDecodingContainer(shared_from_this(), *dictionary, std::move(keyTypeName));
}

UnkeyedDecodingContainer Decoder::unkeyedContainer() {
  const Value& top = topContainer();
  if (top.isNull()) {
    throw DecodingError::valueNotFound(
        "UnkeyedDecodingContainer",
        {m_codingPath, "Cannot get unkeyed decoding container -- found null value instead."});
  }
  std::optional<platform::Array> array;
  if (auto protocolValue = top.asOpaque<RirivuduRemoteConfigValueDecoding>()) {
    array = protocolValue->arrayValue();
  } else {
    array = top.asArray();
  }
  if (!array) throw typeMismatch(kArrayType, top);
  return UnkeyedDecodingContainer(shared_from_this(), *array, m_codingPath);
}

std::optional<bool> Decoder::convertToBool(const Value& node) const {
  if (node.isNull()) return std::nullopt;
  // A wrapped value answers through boolValue, without the kind check that plain nodes get.
  if (auto protocolValue = node.asOpaque<RirivuduRemoteConfigValueDecoding>()) return protocolValue->boolValue();
  if (node.isTrueObject()) return true;
  if (node.isFalseObject()) return false;
  throw typeMismatch("Bool", node);
}

std::optional<std::string> Decoder::convertToString(const Value& node) const {
  if (node.isNull()) return std::nullopt;
  if (auto protocolValue = node.asOpaque<RirivuduRemoteConfigValueDecoding>()) return protocolValue->stringValue();
  if (const std::string* text = node.asString()) return *text;
  throw typeMismatch("String", node);
}

namespace {
// The non-conforming strings of the decoder's strategy: +inf, -inf, NaN.
std::optional<double> nonConformingValue(const Value& number, const NonConformingFloatDecodingStrategy& strategy) {
  // Nothing is special unless the strategy is ConvertFromString and the node is a string. The
  // texts are then compared exactly, in the order +infinity, -infinity, NaN.
  const std::string* text = number.asString();
  if (text == nullptr || strategy.kind != NonConformingFloatDecodingStrategy::Kind::ConvertFromString) {
    return std::nullopt;
  }
  if (*text == strategy.strings.positiveInfinity) return std::numeric_limits<double>::infinity();
  if (*text == strategy.strings.negativeInfinity) return -std::numeric_limits<double>::infinity();
  if (*text == strategy.strings.nan) return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}
}  // namespace

std::optional<double> Decoder::convertToDouble(const Value& node) const {
  if (node.isNull()) return std::nullopt;
  Value number = numberViewOf(node);
  if (number.isNumber()) return number.doubleValue();
  // Reached for non-numbers. A string matching one of the configured texts becomes that special
  // value, and anything else falls through to the mismatch.
  if (std::optional<double> special = nonConformingValue(number, m_options.nonConformingFloatDecodingStrategy)) {
    return special;
  }
  throw typeMismatch("Double", node);
}

std::optional<float> Decoder::convertToFloat(const Value& node) const {
  if (node.isNull()) return std::nullopt;
  Value number = numberViewOf(node);
  if (number.isNumber()) {
    const double d = number.doubleValue();
    // The test is negated so that NaN fails too, as well as infinities. Example: 1e39 exceeds
    // FLT_MAX (about 3.4e38) and is reported as not fitting.
    if (!(std::fabs(d) <= static_cast<double>(FLT_MAX))) {
      throw dataCorrupted("Parsed JSON number " + number.stringValue() + " does not fit in Float.");
    }
    return static_cast<float>(d);
  }
  // Special values from configured strings bypass the range check, so infinity and NaN can still
  // reach a float this way.
  if (std::optional<double> special = nonConformingValue(number, m_options.nonConformingFloatDecodingStrategy)) {
    return static_cast<float>(*special);
  }
  throw typeMismatch("Float", node);
}

std::optional<Decimal> Decoder::convertToDecimal(const Value& node) const {
  if (node.isNull()) return std::nullopt;
  Value number = numberViewOf(node);
  // Decimal's own reading of the node is tried first. Only if it fails is the double path taken,
  // which also admits non-conforming strings.
  if (std::optional<Decimal> decimal = Decimal::fromNode(number)) return decimal;
  std::optional<double> d = convertToDouble(number);
  // A wrapped value's numberValue may be null, so the double path can still give nullopt here.
  if (!d) return std::nullopt;
  return Decimal::fromDouble(*d);
}

std::optional<Date> Decoder::convertToDate(const Value& node) {
  if (node.isNull()) return std::nullopt;
  const DateDecodingStrategy& strategy = m_options.dateDecodingStrategy;
  switch (strategy.kind) {
    case DateDecodingStrategy::Kind::DeferredToDate:
      // The node is pushed so that Date's own decode sees it as the top value. withPushed pops it
      // afterwards.
      return withPushed<Date>(node, [&] { return std::optional<Date>(CodingTraits<Date>::decode(*this)); });
    case DateDecodingStrategy::Kind::SecondsSince1970: {
      std::optional<double> seconds = convertToDouble(node);
      if (!seconds) return std::nullopt;
      return Date{*seconds};
    }
    case DateDecodingStrategy::Kind::MillisecondsSince1970: {
      std::optional<double> milliseconds = convertToDouble(node);
      if (!milliseconds) return std::nullopt;
      // Example: 1500 milliseconds gives a Date of 1.5 seconds.
      return Date{*milliseconds / 1000.0};
    }
    case DateDecodingStrategy::Kind::Iso8601: {
      std::optional<std::string> text = convertToString(node);
      if (!text) return std::nullopt;
      std::optional<double> seconds = platform::Iso8601::parse(*text);
      if (!seconds) throw dataCorrupted("Expected date string to be ISO8601-formatted.");
      return Date{*seconds};
    }
    case DateDecodingStrategy::Kind::Formatted: {
      std::optional<std::string> text = convertToString(node);
      if (!text) return std::nullopt;
      // A strategy with no formatter is treated as a string that failed to parse.
      std::optional<double> seconds = strategy.formatter ? strategy.formatter->parse(*text) : std::optional<double>();
      if (!seconds) throw dataCorrupted("Date string does not match format expected by formatter.");
      return Date{*seconds};
    }
    case DateDecodingStrategy::Kind::Custom:
      // The closure reads the node as the decoder's top value. An empty closure gives nullopt
      // rather than an error.
      return withPushed<Date>(node, [&]() -> std::optional<Date> {
        if (!strategy.closure) return std::nullopt;
        return strategy.closure(*this);
      });
  }
  // Reached only for a kind outside the enumerators.
  return std::nullopt;
}

std::optional<Data> Decoder::convertToData(const Value& node) {
  if (node.isNull()) return std::nullopt;
  // A wrapped value supplies its bytes directly, whatever the data strategy.
  if (auto protocolValue = node.asOpaque<RirivuduRemoteConfigValueDecoding>()) {
    return Data{protocolValue->dataValue()};
  }
  const DataDecodingStrategy& strategy = m_options.dataDecodingStrategy;
  // Uses the standard alphabet with padding required, so unpadded text fails. Any non-string
  // yields nullopt.
  auto base64 = [](const Value& value) -> std::optional<platform::Bytes> {
    const std::string* text = value.asString();
    if (text == nullptr) return std::nullopt;
    return platform::Base64::decode(*text, platform::Base64::Alphabet::Standard, platform::Base64::Padding::Required);
  };
  switch (strategy.kind) {
    case DataDecodingStrategy::Kind::DeferredToData:
      return withPushed<Data>(node, [&] { return std::optional<Data>(CodingTraits<Data>::decode(*this)); });
    case DataDecodingStrategy::Kind::Base64: {
      // A non-string is a type mismatch, while a string that is not valid Base64 is corrupted
      // data.
      if (!node.isString()) throw typeMismatch("Data", node);
      std::optional<platform::Bytes> bytes = base64(node);
      if (!bytes) throw dataCorrupted("Encountered Data is not valid Base64.");
      return Data{std::move(*bytes)};
    }
    case DataDecodingStrategy::Kind::Blob: {
      // Raw bytes are taken as they are. A string is tried as Base64, and a failure there is
      // reported as a type mismatch, not as corrupted data.
      if (const platform::Bytes* bytes = node.asData()) return Data{*bytes};
      std::optional<platform::Bytes> bytes = base64(node);
      if (!bytes) throw typeMismatch("Data", node);
      return Data{std::move(*bytes)};
    }
    case DataDecodingStrategy::Kind::Custom:
      return withPushed<Data>(node, [&]() -> std::optional<Data> {
        if (!strategy.closure) return std::nullopt;
        return strategy.closure(*this);
      });
  }
  return std::nullopt;
}

std::optional<URL> Decoder::convertToURL(const Value& node) const {
  // A null node becomes nullopt through convertToString. A non-string node throws its String
  // mismatch before URL parsing starts.
  std::optional<std::string> text = convertToString(node);
  if (!text) return std::nullopt;
  std::optional<URL> url = URL::parse(*text);
  if (!url) throw dataCorrupted("Invalid URL string.");
  return url;
}

// --- keyed container ----------------------------------------------------------

KeyedDecodingContainer::KeyedDecodingContainer(std::shared_ptr<Decoder> decoder, const platform::Dictionary& dictionary,
                                               std::string keyTypeName)
    : m_decoder(std::move(decoder)), m_codingPath(m_decoder->codingPath()), m_keyTypeName(std::move(keyTypeName)) {
  // The key strategy is applied once, here, so lookups later compare against the converted names.
  const KeyDecodingStrategy& strategy = m_decoder->options().keyDecodingStrategy;
  switch (strategy.kind) {
    case KeyDecodingStrategy::Kind::UseDefaultKeys:
      m_container = dictionary;
      break;
    case KeyDecodingStrategy::Kind::ConvertFromSnakeCase:
    case KeyDecodingStrategy::Kind::Custom:
      for (const auto& [key, value] : dictionary) {
        std::string converted;
        // Custom with an empty closure falls into this branch and keeps each key as written.
        if (strategy.kind == KeyDecodingStrategy::Kind::ConvertFromSnakeCase || !strategy.closure) {
          converted =
              strategy.kind == KeyDecodingStrategy::Kind::ConvertFromSnakeCase ? convertFromSnakeCase(key) : key;
        } else {
          // The closure sees the decoder's current path followed by the raw key.
          CodingPath path = m_decoder->codingPath();
          path.push_back(CodingKey::json(key));
          converted = strategy.closure(path).stringValue;
        }
        // When two keys convert to the same name, the first one met in the dictionary's iteration
        // order is kept and later ones are dropped.
        if (!m_container.contains(converted)) m_container.set(converted, value);
      }
      break;
  }
}

// Leading and trailing underscores are kept, and the inside is rejoined in camel case. Example:
// "__user_name_" has first 2 and last 10, so the middle is "user_name", giving "__userName_".
std::string KeyedDecodingContainer::convertFromSnakeCase(const std::string& key) {
  if (key.empty()) return key;
  const size_t first = key.find_first_not_of('_');
  // An empty key, or one made only of underscores, is returned unchanged.
  if (first == std::string::npos) return key;
  const size_t last = key.find_last_not_of('_');
  const std::string middle = key.substr(first, last - first + 1);
  std::vector<std::string> pieces;
  size_t start = 0;
  // Empty pieces from runs of underscores are skipped, so "a__b" splits into "a" and "b".
  while (start <= middle.size()) {
    size_t end = middle.find('_', start);
    if (end == std::string::npos) end = middle.size();
    if (end > start) pieces.push_back(middle.substr(start, end - start));
    start = end + 1;
  }
  std::string joined;
  // A single piece is kept exactly as written, not lowercased.
  if (pieces.size() == 1) {
    joined = middle;
  } else {
    joined = lowercased(pieces[0]);
    for (size_t index = 1; index < pieces.size(); ++index) joined += capitalized(pieces[index]);
  }
  return key.substr(0, first) + joined + key.substr(last + 1);
}

// Under the snake case strategy, the message also names the snake form that was looked for. It
// adds the divergent form when converting that snake form back does not restore the key.
std::string KeyedDecodingContainer::errorDescription(const CodingKey& key) const {
  std::string plain = key.description() + " (\"" + key.stringValue + "\")";
  if (m_decoder->options().keyDecodingStrategy.kind != KeyDecodingStrategy::Kind::ConvertFromSnakeCase) return plain;
  const std::string& name = key.stringValue;
  const std::string snake = toSnakeCase(name);
  if (snake == name) return plain;
  const std::string back = convertFromSnakeCase(snake);
  if (back == name) return plain + ", converted to " + snake;
  return plain + ", with divergent representation " + back + ", converted to " + snake;
}

std::vector<CodingKey> KeyedDecodingContainer::allKeys() const {
  std::vector<CodingKey> keys;
  // These are the converted names, tagged with the container's key type and without integer
  // values.
  for (const std::string& key : m_container.keys()) keys.emplace_back(key, std::nullopt, m_keyTypeName);
  return keys;
}

DecodingError KeyedDecodingContainer::keyNotFound(const CodingKey& key, const CodingPath& path,
                                                  std::string description) const {
  return DecodingError::keyNotFound(key, {path, std::move(description)});
}

// The error path is the decoder's path at the time of the call, and the key is reported
// separately.
const Value& KeyedDecodingContainer::lookUp(const CodingKey& key) const {
  const Value* entry = m_container.find(key.stringValue);
  if (entry == nullptr) {
    throw keyNotFound(key, m_decoder->codingPath(), "No value associated with key " + errorDescription(key) + ".");
  }
  return *entry;
}

// An absent key throws keyNotFound through lookUp instead of counting as nil.
bool KeyedDecodingContainer::decodeNil(const CodingKey& key) const { return lookUp(key).isNull(); }

KeyedDecodingContainer KeyedDecodingContainer::nestedContainer(const CodingKey& key, std::string keyTypeName) {
  // The scope adds key to the decoder's path for the rest of this call. The new container is built
  // inside the scope, so its path ends with key, while errors report the container's own path.
  DecoderPathScope scope(*m_decoder, key);
  const Value* entry = m_container.find(key.stringValue);
  if (entry == nullptr) {
    throw keyNotFound(
        key, m_codingPath,
        "Cannot get " + keyedContainerType(keyTypeName) + " -- no value found for key " + errorDescription(key));
  }
  // Unlike Decoder::container, the entry is read only as a plain dictionary.
  std::optional<platform::Dictionary> dictionary = entry->asDictionary();
  if (!dictionary) throw mismatch(kDictionaryType, *entry, m_codingPath);
  return KeyedDecodingContainer(m_decoder, *dictionary, std::move(keyTypeName));
}

UnkeyedDecodingContainer KeyedDecodingContainer::nestedUnkeyedContainer(const CodingKey& key) {
  DecoderPathScope scope(*m_decoder, key);
  const Value* entry = m_container.find(key.stringValue);
  if (entry == nullptr) {
    throw keyNotFound(key, m_codingPath,
                      "Cannot get UnkeyedDecodingContainer -- no value found for key " + errorDescription(key));
  }
  std::optional<platform::Array> array = entry->asArray();
  if (!array) throw mismatch(kArrayType, *entry, m_codingPath);
  // The path is read while the scope is active, so it includes key.
  return UnkeyedDecodingContainer(m_decoder, *array, m_decoder->codingPath());
}

std::shared_ptr<Decoder> KeyedDecodingContainer::superDecoder() { return superDecoder(CodingKey::super()); }

std::shared_ptr<Decoder> KeyedDecodingContainer::superDecoder(const CodingKey& key) {
  DecoderPathScope scope(*m_decoder, key);
  Value value = m_container.get(key.stringValue);
  // The new decoder is independent of this one. It gets the same options, the entry as its root,
  // and a path ending with key.
  return std::make_shared<Decoder>(value, m_decoder->options(), m_decoder->codingPath());
}

// --- unkeyed container --------------------------------------------------------

CodingPath UnkeyedDecodingContainer::pathWithCurrentIndex() const {
  CodingPath path = m_decoder->codingPath();
  // The current cursor position becomes an "Index n" key, as used in error paths.
  path.push_back(CodingKey::index(static_cast<int64_t>(m_currentIndex)));
  return path;
}

bool UnkeyedDecodingContainer::decodeNil() {
  if (isAtEnd()) {
    // At the end, this throws instead of returning false.
    throw DecodingError::valueNotFound("Optional<Any>", {pathWithCurrentIndex(), "Unkeyed container is at end."});
  }
  // The cursor moves only past a null. Otherwise the next decode reads the same element.
  if (!m_container[m_currentIndex].isNull()) return false;
  ++m_currentIndex;
  return true;
}

KeyedDecodingContainer UnkeyedDecodingContainer::nestedContainer(std::string keyTypeName) {
  // The index is pushed before the checks, so the nested container's path includes it.
  DecoderPathScope scope(*m_decoder, CodingKey::index(static_cast<int64_t>(m_currentIndex)));
  const std::string type = keyedContainerType(keyTypeName);
  if (isAtEnd()) {
    throw DecodingError::valueNotFound(
        type, {m_codingPath, "Cannot get nested keyed container -- unkeyed container is at end."});
  }
  const Value& element = m_container[m_currentIndex];
  if (element.isNull()) {
    throw DecodingError::valueNotFound(
        type, {m_codingPath, "Cannot get keyed decoding container -- found null value instead."});
  }
  std::optional<platform::Dictionary> dictionary = element.asDictionary();
  if (!dictionary) throw mismatch(kDictionaryType, element, m_codingPath);
  // The cursor advances only after every check passes, so a failed call leaves it on the same
  // element.
  ++m_currentIndex;
  return KeyedDecodingContainer(m_decoder, *dictionary, std::move(keyTypeName));
}

UnkeyedDecodingContainer UnkeyedDecodingContainer::nestedUnkeyedContainer() {
  DecoderPathScope scope(*m_decoder, CodingKey::index(static_cast<int64_t>(m_currentIndex)));
  if (isAtEnd()) {
    throw DecodingError::valueNotFound(
        "UnkeyedDecodingContainer",
        {m_codingPath, "Cannot get nested keyed container -- unkeyed container is at end."});
  }
  const Value& element = m_container[m_currentIndex];
  if (element.isNull()) {
    throw DecodingError::valueNotFound(
        "UnkeyedDecodingContainer", {m_codingPath, "Cannot get keyed decoding container -- found null value instead."});
  }
  std::optional<platform::Array> array = element.asArray();
  if (!array) throw mismatch(kArrayType, element, m_codingPath);
  // As above, the cursor moves only once the element proved to be an array.
  ++m_currentIndex;
  return UnkeyedDecodingContainer(m_decoder, *array, m_decoder->codingPath());
}

std::shared_ptr<Decoder> UnkeyedDecodingContainer::superDecoder() {
  DecoderPathScope scope(*m_decoder, CodingKey::index(static_cast<int64_t>(m_currentIndex)));
  if (isAtEnd()) {
    throw DecodingError::valueNotFound("Decoder",
                                       {m_codingPath, "Cannot get superDecoder() -- unkeyed container is at end."});
  }
  // The element is taken before the cursor moves on, and it becomes the root of a separate decoder
  // with this decoder's options.
  Value element = m_container[m_currentIndex];
  ++m_currentIndex;
  return std::make_shared<Decoder>(element, m_decoder->options(), m_decoder->codingPath());
}

}  // namespace coding
