/*
 * Builds, copies, edits and serialises measurement events. initWithOrigin validates the origin,
 * the name and the parameters, and stores the origin in every event under "_o"; the copy methods
 * re-run it, except copyOfValidated, which shares the parameter dictionary until changedParameters
 * copies it on the first write. encodeProtoEvent picks one of three encoders: a flat byte encoder
 * for small single-valued events, the wire writer driven by descriptors resolved once in
 * EventWireFields, or the writer resolving each field itself. protoEvent fills a message object
 * through the same encodeEvent template. initWithEventProto and eventFromEditEvent turn the other
 * forms back into events.
 */
#include "measurement/base/APMEvent.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMDebugNames.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMNameTables.h"
#include "measurement/base/APMParameterValidation.h"
#include "measurement/base/APMValue.h"
#include "measurement/base/internal/APMBaseSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/APMPBWireWriter.h"

using namespace std::string_view_literals;

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// Builds a new dictionary with the same entries, reserving the size first so it grows once.
Dictionary shallowCopy(const Dictionary& source) {
  Dictionary copy;
  copy.reserve(source.size());
  for (const auto& [key, value] : source) copy.set(key, value);
  return copy;
}

// The APMValue a parameter holds (APMValue::fromObject without taking a
// reference: the dictionary keeps it alive), or nullptr.
[[gnu::always_inline]] inline const APMValue* valueIn(const Value& object) {
  const platform::Opaque* payload = object.asOpaque();
  // Only an opaque payload whose recorded type is exactly const APMValue qualifies; a plain value
  // or any other object gives nullptr.
  if (payload == nullptr || payload->type == nullptr || *payload->type != typeid(const APMValue)) return nullptr;
  return static_cast<const APMValue*>(payload->object.get());
}

// An event and its count in one allocation (the constructors are the
// event's own).
class MadeEvent final : public APMEvent {
 public:
  MadeEvent() = default;
  explicit MadeEvent(const APMEvent& event) : APMEvent(event) {}
};

// The "_o" parameter of an origin. The value is immutable, so the thread's
// last one is shared by the events of the same origin.
Value originObject(const std::string& origin) {
  thread_local std::string lastOrigin;
  thread_local Value lastObject;
  // The cache starts out null, so the first call on each thread always builds an object; a
  // different origin replaces it.
  if (lastObject.isNull() || origin != lastOrigin) {
    lastObject = APMValue::objectWithString(origin);
    lastOrigin = origin;
  }
  return lastObject;
}

// Where the Event message's fields go: into a message through the field
// operations, or straight into its wire form. Both take the same calls;
// item() runs fill on a new item of a repeated message slot.
class MessageSink {
 public:
  explicit MessageSink(NANOMessageBase* message) : m_message(message) {}
  void setString(int32_t slot, std::string_view text) { APMPBSetString(m_message, slot, text); }
  void setInt64(int32_t slot, int64_t value) { APMPBSetInt64(m_message, slot, value); }
  void setDouble(int32_t slot, double value) { APMPBSetDouble(m_message, slot, value); }
  template <class Fill>
  void item(int32_t slot, const Fill& fill) {
    // When appending the item fails, fill is not run and the item is skipped.
    if (std::optional<APMPBMessageView> view = APMPBAppendMessage(m_message, slot)) {
      MessageSink child(&*view);
      fill(child);
    }
  }

 private:
  NANOMessageBase* m_message;
};

class WireSink {
 public:
  explicit WireSink(APMPBWireWriter& writer) : m_writer(writer) {}
  void setString(int32_t slot, std::string_view text) { m_writer.setString(slot, text); }
  void setInt64(int32_t slot, int64_t value) { m_writer.setInt64(slot, value); }
  void setDouble(int32_t slot, double value) { m_writer.setDouble(slot, value); }
  template <class Fill>
  void item(int32_t slot, const Fill& fill) {
    // A refused message field skips its contents entirely.
    if (!m_writer.beginMessage(slot)) return;
    fill(*this);
    m_writer.endMessage();
  }

 private:
  APMPBWireWriter& m_writer;
};

// The one-byte tags of the fields an event of single values is written
// with, for the flat encoder below; usable when each of them is one byte
// and the integer value a plain varint.
struct FlatEventTags {
  uint8_t params = 0;
  uint8_t name = 0;
  uint8_t timestamp = 0;
  uint8_t previousTimestamp = 0;
  uint8_t paramName = 0;
  uint8_t stringValue = 0;
  uint8_t intValue = 0;
  uint8_t doubleValue = 0;
  bool usable = false;
};

// The Event and EventParam fields of the wire form, resolved once, each
// type's by slot. Complete when every field the encoding writes resolved and
// both message fields hold EventParams (else the checked writer is used).
struct EventWireFields {
  std::vector<APMPBWireWriter::Field> event;
  std::vector<APMPBWireWriter::Field> param;
  bool complete = false;
  FlatEventTags flat;

  EventWireFields() : event(kAPMPBEvent.slotCount), param(kAPMPBEventParam.slotCount) {
    using Writer = APMPBWireWriter;
    auto at = [](std::vector<Writer::Field>& table, int32_t slot, Writer::Field field) {
      // Rejects a field that did not resolve, or a slot outside the table, which leaves the whole
      // set incomplete.
      if (!field || slot < 0 || size_t(slot) >= table.size()) return false;
      table[size_t(slot)] = field;
      return true;
    };
    auto holdsParams = [](const std::vector<Writer::Field>& table, int32_t slot) {
      return table[size_t(slot)].messageType() == &kAPMPBEventParam;
    };
    // The && chain stops at the first failure, leaving complete false and the flat tags unset, so
    // encodeProtoEvent falls back to the checked WireSink.
    complete =
        at(event, APMPBEventSlot::kParams, Writer::messageField(kAPMPBEvent, APMPBEventSlot::kParams)) &&
        at(event, APMPBEventSlot::kName, Writer::stringField(kAPMPBEvent, APMPBEventSlot::kName)) &&
        at(event, APMPBEventSlot::kTimestamp, Writer::int64Field(kAPMPBEvent, APMPBEventSlot::kTimestamp)) &&
        at(event, APMPBEventSlot::kPreviousTimestamp,
           Writer::int64Field(kAPMPBEvent, APMPBEventSlot::kPreviousTimestamp)) &&
        at(param, APMPBEventParamSlot::kName, Writer::stringField(kAPMPBEventParam, APMPBEventParamSlot::kName)) &&
        at(param, APMPBEventParamSlot::kStringValue,
           Writer::stringField(kAPMPBEventParam, APMPBEventParamSlot::kStringValue)) &&
        at(param, APMPBEventParamSlot::kIntValue,
           Writer::int64Field(kAPMPBEventParam, APMPBEventParamSlot::kIntValue)) &&
        at(param, APMPBEventParamSlot::kDoubleValue,
           Writer::doubleField(kAPMPBEventParam, APMPBEventParamSlot::kDoubleValue)) &&
        at(param, APMPBEventParamSlot::kParamValue,
           Writer::messageField(kAPMPBEventParam, APMPBEventParamSlot::kParamValue)) &&
        holdsParams(event, APMPBEventSlot::kParams) && holdsParams(param, APMPBEventParamSlot::kParamValue);
    if (!complete) return;
    // Wire types: 2 for a length-delimited field, 0 for a varint, 1 for eight bytes.
    auto tag = [](const Writer::Field& field, uint8_t wireType) {
      const uint8_t byte = field.oneByteTag();
      // A tag counts only when the descriptor has a one-byte tag whose low three bits carry the
      // expected wire type; otherwise zero, which makes flat.usable false.
      return byte != 0 && (byte & 7) == wireType ? byte : uint8_t(0);
    };
    const Writer::Field& intValue = param[size_t(APMPBEventParamSlot::kIntValue)];
    flat.params = tag(event[size_t(APMPBEventSlot::kParams)], 2);
    flat.name = tag(event[size_t(APMPBEventSlot::kName)], 2);
    flat.timestamp = tag(event[size_t(APMPBEventSlot::kTimestamp)], 0);
    flat.previousTimestamp = tag(event[size_t(APMPBEventSlot::kPreviousTimestamp)], 0);
    flat.paramName = tag(param[size_t(APMPBEventParamSlot::kName)], 2);
    flat.stringValue = tag(param[size_t(APMPBEventParamSlot::kStringValue)], 2);
    // The integer value must also be a plain varint, since encodeFlatEvent writes the raw
    // two's-complement bits that way.
    flat.intValue = intValue.plainVarint() ? tag(intValue, 0) : 0;
    flat.doubleValue = tag(param[size_t(APMPBEventParamSlot::kDoubleValue)], 1);
    // The flat encoder is used only when every tag is non-zero and both timestamps are plain
    // varints as well.
    flat.usable = flat.params && flat.name && flat.timestamp && flat.previousTimestamp && flat.paramName &&
                  flat.stringValue && flat.intValue && flat.doubleValue &&
                  event[size_t(APMPBEventSlot::kTimestamp)].plainVarint() &&
                  event[size_t(APMPBEventSlot::kPreviousTimestamp)].plainVarint();
  }

  static const EventWireFields& shared() {
    // A function-local static, so the descriptors are resolved once, on first use, even when
    // several threads arrive at the same time.
    static const EventWireFields fields;
    return fields;
  }
};

// The wire form through the resolved fields: the calls of WireSink without
// a look-up per field. The fields are those of the message being written
// (every item is an EventParam).
class ResolvedWireSink {
 public:
  ResolvedWireSink(APMPBWireWriter& writer, const EventWireFields& fields)
      : m_writer(writer), m_fields(fields), m_table(fields.event.data()) {}
  // The slot indexes the current table with no bound check; complete guarantees that each slot the
  // encoders use was resolved.
  void setString(int32_t slot, std::string_view text) { m_writer.putString(m_table[slot], text); }
  void setInt64(int32_t slot, int64_t value) { m_writer.putInt64(m_table[slot], value); }
  void setDouble(int32_t slot, double value) { m_writer.putDouble(m_table[slot], value); }
  template <class Fill>
  void item(int32_t slot, const Fill& fill) {
    // openMessage returns the position closeMessage needs to finish the nested message's length.
    const size_t opened = m_writer.openMessage(m_table[slot]);
    // Every nested message is an EventParam, so children switch to the param table whatever the
    // parent's was; holdsParams checked both message fields for this.
    ResolvedWireSink child(m_writer, m_fields, m_fields.param.data());
    fill(child);
    m_writer.closeMessage(opened);
  }

 private:
  ResolvedWireSink(APMPBWireWriter& writer, const EventWireFields& fields, const APMPBWireWriter::Field* table)
      : m_writer(writer), m_fields(fields), m_table(table) {}

  APMPBWireWriter& m_writer;
  const EventWireFields& m_fields;
  const APMPBWireWriter::Field* m_table;
};

// The parameter encoding: one EventParam per entry, an item of the repeated
// field at slot. Every field goes in ascending tag order (as the wire form
// has them).
template <class Sink>
void encodeParameters(Sink& sink, int32_t slot, const Dictionary& parameters, const std::string& eventName,
                      bool nested) {
  for (const auto& entry : parameters) {
    const std::string& key = entry.first;
    const APMValue* value = valueIn(entry.second);
    // A value whose kind and contents disagree has nothing to encode either.
    const std::string* text = value != nullptr && value->isString() ? value->value().asString() : nullptr;
    const std::optional<Array> items = value != nullptr && value->isArray() ? value->arrayValue() : std::nullopt;
    // Skipped with 16005: no APMValue, a string kind without text, or an array kind without an
    // array.
    if (value == nullptr || (value->isString() && text == nullptr) || (value->isArray() && !items)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 16005,
                              "Invalid event param value. Event name, param name", APMDebugEventName(Value(eventName)),
                              APMDebugParameterName(Value(key)));
      continue;
    }
    // An array inside a nested parameter is dropped with 16007, so parameter arrays go only one
    // level deep.
    if (value->isArray() && nested) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 16007,
                              "Nested params cannot have more than 1 level. Event name, param name",
                              APMDebugEventName(Value(eventName)), APMDebugParameterName(Value(key)));
      continue;
    }
    sink.item(slot, [&](Sink& param) {
      param.setString(APMPBEventParamSlot::kName, key);
      // Kinds are tried as double, then int64, then string; what remains is an array, whose
      // dictionary elements each become a nested EventParam and whose other elements are skipped.
      if (value->isDouble()) {
        param.setDouble(APMPBEventParamSlot::kDoubleValue, value->doubleValue());
      } else if (value->isInt64()) {
        param.setInt64(APMPBEventParamSlot::kIntValue, value->int64Value());
      } else if (text != nullptr) {
        param.setString(APMPBEventParamSlot::kStringValue, *text);
      } else {
        for (const Value& element : *items) {
          std::optional<Dictionary> fields = element.asDictionary();
          if (!fields) continue;
          param.item(APMPBEventParamSlot::kParamValue, [&](Sink& item) {
            // Recurses with nested set, so these inner parameters reject arrays.
            encodeParameters(item, APMPBEventParamSlot::kParamValue, *fields, eventName, true);
          });
        }
      }
    });
  }
}

// The Event message of an event, in ascending tag order.
template <class Sink>
void encodeEvent(Sink& sink, const std::string& name, double timestamp, double previousTimestamp,
                 const Dictionary& parameters, bool withName) {
  // Parameters go first because their field has the lowest tag; withName false leaves the name
  // out.
  encodeParameters(sink, APMPBEventSlot::kParams, parameters, name, false);
  if (withName) sink.setString(APMPBEventSlot::kName, name);
  sink.setInt64(APMPBEventSlot::kTimestamp, APMMillisecondsFromSeconds(timestamp));
  // A previous timestamp of zero, or any value not above DBL_EPSILON, is not written.
  if (previousTimestamp > DBL_EPSILON) {
    sink.setInt64(APMPBEventSlot::kPreviousTimestamp, APMMillisecondsFromSeconds(previousTimestamp));
  }
}

uint8_t* putVarint(uint8_t* out, uint64_t value) {
  // Seven bits per byte, low bits first, with the high bit set on every byte but the last: 300
  // becomes 0xAC 0x02, and a negative int64 cast to uint64 takes ten bytes.
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value);
  return out;
}

// The wire form of an event whose parameters are all single values, each
// parameter under 128 bytes (the usual event): the bytes the writer makes
// for it, in one pass through the parameters with the tags resolved once,
// each parameter's length put once its bytes are. False for any other event
// (bytes then untouched), which the writer encodes.
bool encodeFlatEvent(const FlatEventTags& tags, platform::Bytes& bytes, const std::string& name, double timestamp,
                     double previousTimestamp, const Dictionary& parameters, bool withName) {
  // The whole event is built in this stack buffer and copied into bytes only on success, so a
  // false answer leaves bytes unchanged.
  constexpr size_t kRoom = 2048;
  // The most one parameter takes: its tag and length, its key's and its
  // text's (each under 128 bytes).
  constexpr size_t kParameterRoom = 2 + 2 + 127 + 2 + 127;
  // The most the timestamps take.
  constexpr size_t kTimestampsRoom = 2 * 11;
  uint8_t buffer[kRoom];
  uint8_t* out = buffer;
  for (const auto& [key, object] : parameters) {
    const APMValue* value = valueIn(object);
    const size_t keySize = key.size();
    // Checked before each parameter: room for the largest parameter plus both timestamps must
    // remain, otherwise the writer takes over. 2048 bytes let seven parameters of the largest size
    // start, and many more small ones.
    if (value == nullptr || keySize >= 0x80 || size_t(buffer + kRoom - out) < kParameterRoom + kTimestampsRoom) {
      return false;
    }
    // The parameter's length byte is left open here and filled once the parameter's bytes are
    // written.
    uint8_t* const length = out + 1;
    out[0] = tags.params;
    // Layout: params tag, length, name tag, key length, key. For example, key "id" with int64 5
    // gives params-tag, 6, name-tag, 2, 'i', 'd', int-tag, 5.
    out[2] = tags.paramName;
    out[3] = static_cast<uint8_t>(keySize);
    APMPBCopyBytes(out + 4, key.data(), keySize);
    // out now points past the key, where the value's tag goes.
    out += 4 + keySize;
    const int64_t kind = value->valueType();
    if (kind == APMValue::kString) {
      const std::string* text = value->value().asString();
      // Text of 128 bytes or more would need a longer length prefix, so the writer takes that
      // event.
      if (text == nullptr || text->size() >= 0x80) return false;
      out[0] = tags.stringValue;
      out[1] = static_cast<uint8_t>(text->size());
      APMPBCopyBytes(out + 2, text->data(), text->size());
      out += 2 + text->size();
    } else if (kind == APMValue::kInt64) {
      *out++ = tags.intValue;
      // The raw two's-complement bits go out as a varint, so a negative value takes ten bytes
      // after its tag.
      out = putVarint(out, static_cast<uint64_t>(value->int64Value()));
    } else if (kind == APMValue::kDouble) {
      *out++ = tags.doubleValue;
      const double real = value->doubleValue();
      uint64_t bits = 0;
      std::memcpy(&bits, &real, sizeof bits);
      // The double goes out as the eight little-endian bytes of its bit pattern, the fixed 64-bit
      // wire form.
      for (int byte = 0; byte < 8; ++byte) *out++ = static_cast<uint8_t>(bits >> (8 * byte));
    } else {
      // Arrays and any other kind are left to the writer.
      return false;
    }
    const size_t size = static_cast<size_t>(out - length - 1);
    // Only a one-byte length is written, so a parameter whose bytes reach 128 ends the flat path.
    if (size >= 0x80) return false;
    *length = static_cast<uint8_t>(size);
  }
  if (withName) {
    // The name's size is not bounded, so its room (tag, up to ten length bytes, the text, then the
    // timestamps) is checked separately.
    if (size_t(buffer + kRoom - out) < 1 + 10 + name.size() + kTimestampsRoom) return false;
    *out++ = tags.name;
    out = putVarint(out, name.size());
    std::memcpy(out, name.data(), name.size());
    out += name.size();
  }
  *out++ = tags.timestamp;
  // The timestamp is always written, even when it is zero.
  out = putVarint(out, static_cast<uint64_t>(APMMillisecondsFromSeconds(timestamp)));
  if (previousTimestamp > DBL_EPSILON) {
    *out++ = tags.previousTimestamp;
    out = putVarint(out, static_cast<uint64_t>(APMMillisecondsFromSeconds(previousTimestamp)));
  }
  // bytes is replaced only here, after every check has passed.
  bytes.assign(buffer, out);
  return true;
}

// Room for an event's fields and parameters in its message's block: enough
// for the common small parameters (what does not fit lives apart).
size_t eventBlockRoom(const Dictionary& parameters) {
  constexpr size_t kPerParameter = 192;
  constexpr size_t kFields = 64;
  // Example: three parameters reserve 64 + 3 * 192 = 640 bytes.
  return kFields + parameters.size() * kPerParameter;
}

// An APMValue as the plain object of the editable event; null when it has
// none (arrays only at the top level).
Value plainValue(const Value& object, bool topLevel) {
  APMValuePtr value = APMValue::fromObject(object);
  // Anything that is not an APMValue becomes null and is dropped by the caller.
  if (value == nullptr) return {};
  if (value->isDouble()) return Value(value->doubleValue());
  if (value->isInt64()) return Value(value->int64Value());
  if (value->isString()) return Value(*value->stringValue());
  // Below the top level an array has no plain form and is dropped.
  if (!topLevel) return {};
  Array elements;
  const Array items = *value->arrayValue();
  for (const Value& element : items) {
    std::optional<Dictionary> fields = element.asDictionary();
    // Elements that are not dictionaries are skipped, and nested values that convert to null are
    // left out of their element.
    if (!fields) continue;
    Dictionary plain;
    for (const auto& [key, item] : *fields) {
      Value converted = plainValue(item, false);
      if (!converted.isNull()) plain.set(key, converted);
    }
    elements.append(Value(plain));
  }
  return Value(elements);
}

}  // namespace

int64_t APMMillisecondsFromSeconds(double seconds) {
  const double milliseconds = seconds * 1000;
  // NaN gives 0; other values truncate toward zero, so 1.2345 s gives 1234 ms and -0.0015 s gives
  // -1.
  if (std::isnan(milliseconds)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (milliseconds >= 9223372036854775808.0) return INT64_MAX;
  if (milliseconds < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(milliseconds);
}

std::shared_ptr<APMEvent> APMEvent::initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
                                                   double timestamp, double previousTimestamp,
                                                   const Dictionary& parameters) {
  const Value originValue(origin);
  int64_t failure = 0;
  // An origin passes as a forwarded one, or as an internal one only when the forwarded check
  // failed for the not-forwarded reason; any other failure rejects the event.
  if (!APMDataTypeValidator::isValidForwardedEventOrigin(originValue, &failure)) {
    if (failure != kAPMValidationNotForwarded || !APMDataTypeValidator::isValidInternalEventOrigin(originValue)) {
      return nullptr;
    }
  }
  // A valid public name is a valid internal one too.
  const Value nameValue(name);
  // Public events must pass the public-name check; all others pass with a valid internal name.
  if (isPublic ? !APMDataTypeValidator::isValidPublicEventName(nameValue)
               : !APMDataTypeValidator::isValidInternalEventName(nameValue)) {
    return nullptr;
  }
  // A previous timestamp after the current one only logs 16002; the event is still made.
  if (previousTimestamp > timestamp) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 16002,
                            "Event created with previous timestamp after current timestamp");
  }
  std::shared_ptr<APMEvent> event = std::make_shared<MadeEvent>();
  event->m_origin = origin;
  event->m_name = name;
  event->m_timestamp = timestamp;
  event->m_previousTimestamp = previousTimestamp;
  // When validation rejects the parameters, the event keeps an empty dictionary but still gets
  // "_o".
  std::optional<Dictionary> validated = APMValidateEventParameters(parameters, nameValue, isPublic, false);
  // The validated parameters are a dictionary of their own, made for it.
  if (validated) event->m_parameters = std::move(*validated);
  // Set after validation, so it replaces any "_o" among the given parameters.
  event->m_parameters.set("_o", originObject(origin));
  const bool requireValue = event->shouldRequireValueParam();
  // For conversions and ad impressions, failing the value-and-currency check removes the
  // conversion marker "_c" instead of rejecting the event.
  if (event->shouldValidateParams() && !APMCheckValueAndCurrency(event->m_parameters, requireValue)) {
    event->m_parameters.remove("_c");
  }
  return event;
}

std::shared_ptr<APMEvent> APMEvent::withConsent(std::shared_ptr<APMEvent> copy) const {
  // initWithOrigin does not carry consent, so each copy gets it here; a null copy from failed
  // validation stays null.
  if (copy) copy->m_consent = m_consent;
  return copy;
}

std::shared_ptr<APMEvent> APMEvent::copyWithPreviousTimestamp(double previousTimestamp) const {
  // Re-running initWithOrigin re-validates the parameters and rebuilds "_o"; it may answer
  // nullptr.
  return withConsent(initWithOrigin(m_origin, false, m_name, m_timestamp, previousTimestamp, m_parameters));
}

std::shared_ptr<APMEvent> APMEvent::copyWithParameters(const Dictionary& parameters) const {
  return withConsent(initWithOrigin(m_origin, false, m_name, m_timestamp, m_previousTimestamp, parameters));
}

std::shared_ptr<APMEvent> APMEvent::copy() const {
  return withConsent(initWithOrigin(m_origin, false, m_name, m_timestamp, m_previousTimestamp, m_parameters));
}

std::shared_ptr<APMEvent> APMEvent::copyOfValidated() const {
  // Copies without re-validation; both events then share one parameter dictionary and are marked
  // shared, so the next write through changedParameters on either one leaves the other untouched.
  std::shared_ptr<APMEvent> copy = std::make_shared<MadeEvent>(*this);
  m_parametersShared = true;
  copy->m_parametersShared = true;
  return copy;
}

Dictionary APMEvent::parameters() const { return shallowCopy(m_parameters); }

Dictionary& APMEvent::changedParameters() {
  // Copy-on-write: the first change after sharing takes a private copy, and later changes reuse
  // it.
  if (m_parametersShared) {
    m_parameters = shallowCopy(m_parameters);
    m_parametersShared = false;
  }
  return m_parameters;
}

bool APMEvent::shouldRequireValueParam() const {
  // Only app-origin purchase events need a value parameter.
  return (m_name == "in_app_purchase" || m_name == "_iap") && m_origin == "app";
}

bool APMEvent::shouldValidateParams() const { return isConversion() || m_name == "ad_impression" || m_name == "_ai"; }

bool APMEvent::hasInt64One(const char* key) const {
  const Value* object = m_parameters.find(key);
  const APMValue* value = object != nullptr ? valueIn(*object) : nullptr;
  // Only an int64 APMValue equal to 1 counts; a double 1.0 or a text "1" does not.
  return value != nullptr && value->isInt64() && value->int64Value() == 1;
}

bool APMEvent::isConversion() const { return hasInt64One("_c"); }

void APMEvent::setConversion(bool conversion) {
  if (conversion) {
    Dictionary& parameters = changedParameters();
    // A conversion whose value and currency fail the check is left unmarked.
    if (!APMCheckValueAndCurrency(parameters, shouldRequireValueParam())) return;
    parameters.set("_c", APMValue::objectWithInt64(1));
    APMValuePtr error = APMValue::fromObject(parameters.get("_err"));
    // Only error 10, the one unmarking records, is cleared when the event is marked again.
    if (error != nullptr && error->isInt64() && error->int64Value() == 10) parameters.remove("_err");
    return;
  }
  // Only a present marker triggers a private copy; after removing it, APMSetErrorIfAbsent is
  // called with 10.
  if (m_parameters.contains("_c") && changedParameters().remove("_c")) APMSetErrorIfAbsent(m_parameters, 10);
}

bool APMEvent::isRealtime() const {
  const Value* realtime = m_parameters.find("_r");
  if (realtime == nullptr) return false;
  APMValuePtr value = APMValue::fromObject(*realtime);
  // A non-int64 "_r" logs 16006 and counts as not realtime.
  if (value == nullptr || !value->isInt64()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 16006, "Realtime parameter must be an int64. Event name",
                            Value(m_name));
    return false;
  }
  return value->int64Value() == 1;
}

void APMEvent::setRealtime(bool realtime) {
  if (realtime) {
    changedParameters().set("_r", APMValue::objectWithInt64(1));
  } else if (m_parameters.contains("_r")) {
    changedParameters().remove("_r");
  }
}

bool APMEvent::isDebug() const { return hasInt64One("_dbg"); }

int32_t APMEvent::arrayParameterItemCount() const {
  int32_t count = 0;
  for (const auto& [key, value] : m_parameters) {
    APMValuePtr typed = APMValue::fromObject(value);
    // Counts the elements of every array parameter: arrays of 2 and 3 items give 5.
    if (typed != nullptr && typed->isArray()) count += static_cast<int32_t>(typed->arrayValue()->size());
  }
  return count;
}

void APMEvent::setDebug(bool debug) {
  if (debug) {
    changedParameters().set("_dbg", APMValue::objectWithInt64(1));
  } else if (m_parameters.contains("_dbg")) {
    changedParameters().remove("_dbg");
  }
}

void APMEvent::applyParameters(const Dictionary& parameters, bool isPublic) {
  if (parameters.empty()) return;
  std::optional<Dictionary> validated = APMValidateEventParameters(parameters, Value(), isPublic, false);
  // A rejected or empty validated set changes nothing.
  if (!validated || validated->empty()) return;
  Dictionary merged = shallowCopy(*validated);
  // Existing parameters are laid over the new ones and win on a clash: {a:1} with new {a:2, b:3}
  // gives {a:1, b:3}.
  for (const auto& [key, value] : m_parameters) merged.set(key, value);
  m_parameters = merged;
  // The merged dictionary belongs to this event alone, so it is no longer shared.
  m_parametersShared = false;
}

bool APMEvent::addScreenParameters(const Dictionary& screen) {
  // Nothing is added when screen is empty or has no "_si", or when the event already carries any
  // screen parameter.
  if (screen.empty() || APMHasScreenParameters(m_parameters) || !screen.contains("_si")) return false;
  auto screenText = [&](const char* key, int64_t code, const char* message) -> std::optional<Value> {
    const Value* raw = screen.find(key);
    // An absent key is accepted as a null value and skipped later, while a non-string value fails
    // the whole call.
    if (raw == nullptr) return Value();
    Value text = *raw;
    if (APMValuePtr typed = APMValue::fromObject(text)) {
      if (!typed->isString()) return std::nullopt;
      text = Value(*typed->stringValue());
    }
    if (!text.isString()) return std::nullopt;
    if (!APMDataTypeValidator::isValidScreenParameterValue(text)) {
      monitor()->logWithLevel(APMLogLevel::Warning, code, message, text);
      return std::nullopt;
    }
    return text;
  };
  std::optional<Value> screenClass = screenText("_sc", 16003, "Received invalid screen class");
  if (!screenClass) return false;
  const Value& screenID = *screen.find("_si");
  APMValuePtr typedID = APMValue::fromObject(screenID);
  // The identifier must be an int64 APMValue or a plain numeric value.
  if (!(typedID ? typedID->isInt64() : screenID.isNumeric())) return false;
  std::optional<Value> screenName = screenText("_sn", 16004, "Received invalid screen name");
  if (!screenName) return false;
  APMValuePtr identifier = APMValue::valueFromObject(screenID);
  if (identifier == nullptr) return false;
  // The first change goes through changedParameters so a shared dictionary is copied; the sets
  // below then write into the event's own copy directly.
  changedParameters().set("_si", APMValue::toObject(identifier));
  for (const auto& [key, text] : {std::pair<const char*, Value>{"_sc", *screenClass}, {"_sn", *screenName}}) {
    if (text.isNull()) continue;
    if (APMValuePtr converted = APMValue::valueFromObject(text)) m_parameters.set(key, APMValue::toObject(converted));
  }
  return true;
}

std::shared_ptr<APMEvent> APMEvent::eventFromEditEvent(const APMPEvent& editEvent) {
  std::string name = editEvent.name();
  // A public name with an internal counterpart is mapped to it first.
  if (auto internal = APMEventNameMap().find(name); internal != APMEventNameMap().end()) name = internal->second;
  const Value origin = editEvent.parameterForName("_o");
  // Without a string "_o" the origin is taken as "app"; the edit form has no previous timestamp,
  // so it is 0.
  return initWithOrigin(origin.isString() ? *origin.asString() : "app", false, name, editEvent.timestamp(), 0,
                        editEvent.parameters());
}

APMPEvent APMEvent::editEvent() const {
  std::string name = m_name;
  // The reverse mapping gives the editor the public name.
  if (auto found = APMInternalToPublicEventNameMap().find(name); found != APMInternalToPublicEventNameMap().end()) {
    name = found->second;
  }
  Dictionary plain;
  for (const auto& [key, value] : m_parameters) {
    // Parameters with no plain form are left out.
    Value converted = plainValue(value, true);
    if (!converted.isNull()) plain.set(key, converted);
  }
  return APMPEvent(name, m_timestamp, plain);
}

std::shared_ptr<APMPBEvent> APMEvent::protoEvent() const {
  // Built once and then read or encoded: one block holds nearly all of it.
  auto proto = APMPBEvent::initInBlock(eventBlockRoom(m_parameters));
  // When the block cannot be made, there is no message to fill.
  if (proto == nullptr) return nullptr;
  MessageSink sink(proto.get());
  encodeEvent(sink, m_name, m_timestamp, m_previousTimestamp, m_parameters, true);
  return proto;
}

bool APMEvent::encodeProtoEvent(platform::Bytes& bytes, bool withName) const {
  const EventWireFields& fields = EventWireFields::shared();
  // The flat encoder is tried first; when it declines, bytes are still untouched and the writer
  // encodes the event.
  if (fields.flat.usable &&
      encodeFlatEvent(fields.flat, bytes, m_name, m_timestamp, m_previousTimestamp, m_parameters, withName)) {
    return true;
  }
  APMPBWireWriter writer(kAPMPBEvent, bytes);
  // With the descriptors resolved, the writer skips the per-field look-up; otherwise WireSink
  // makes it resolve each field itself.
  if (fields.complete) {
    ResolvedWireSink sink(writer, fields);
    encodeEvent(sink, m_name, m_timestamp, m_previousTimestamp, m_parameters, withName);
  } else {
    WireSink sink(writer);
    encodeEvent(sink, m_name, m_timestamp, m_previousTimestamp, m_parameters, withName);
  }
  // The result is what finish() reports for the whole message.
  return writer.finish();
}

std::shared_ptr<APMEvent> APMEvent::initWithEventProto(const APMPBEvent* proto) {
  if (proto == nullptr) return nullptr;
  const std::string name = APMPBGetString(proto, APMPBEventSlot::kName).value_or("");
  // Milliseconds are turned back into seconds.
  const double timestamp = double(APMPBGetInt64(proto, APMPBEventSlot::kTimestamp)) / 1000;
  const double previousTimestamp = double(APMPBGetInt64(proto, APMPBEventSlot::kPreviousTimestamp)) / 1000;
  std::string origin;
  Dictionary parameters;
  std::optional<Array> params = APMPBGetArray<APMPBEventParam>(proto, APMPBEventSlot::kParams);
  // A missing parameter array is read as empty.
  for (const Value& item : params.value_or(Array())) {
    std::shared_ptr<APMPBEventParam> param = APMPBObjectFromValue<APMPBEventParam>(item);
    std::optional<std::string> key = APMPBGetString(param.get(), APMPBEventParamSlot::kName);
    if (!key) {
      // A parameter without a name is skipped with 15000.
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 15000,
                              "Ignoring parameter. Parameter name is nil. Event name", Value(name));
      continue;
    }
    if (*key == "_o") {
      std::optional<std::string> text = APMPBGetString(param.get(), APMPBEventParamSlot::kStringValue);
      // An origin that is not a string rejects the whole proto with 15001.
      if (!APMPBHasField(param.get(), APMPBEventParamSlot::kStringValue) || !text) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 15001,
                                "Cannot create an event from event proto. Origin parameter is not a string. Event name",
                                Value(name));
        return nullptr;
      }
      origin = *text;
      continue;
    }
    // The first present field among string, int64 and double decides the kind; other parameters,
    // such as nested ones, log 15002 and are dropped.
    if (APMPBHasField(param.get(), APMPBEventParamSlot::kStringValue)) {
      parameters.set(*key, APMValue::objectWithString(
                               APMPBGetString(param.get(), APMPBEventParamSlot::kStringValue).value_or("")));
    } else if (APMPBHasField(param.get(), APMPBEventParamSlot::kIntValue)) {
      parameters.set(*key, APMValue::objectWithInt64(APMPBGetInt64(param.get(), APMPBEventParamSlot::kIntValue)));
    } else if (APMPBHasField(param.get(), APMPBEventParamSlot::kDoubleValue)) {
      parameters.set(*key, APMValue::objectWithDouble(APMPBGetDouble(param.get(), APMPBEventParamSlot::kDoubleValue)));
    } else {
      monitor()->logWithLevel(
          APMLogLevel::WarningSampledSilent, 15002,
          "Unknown event parameter type from converting an event proto into APMEvent instance. Event param name",
          Value(*key));
    }
  }
  // With no "_o" the origin stays empty and initWithOrigin's origin check decides; the event is
  // re-validated as non-public.
  return initWithOrigin(origin, false, name, timestamp, previousTimestamp, parameters);
}

bool APMIsErrorEvent(const APMEvent* event) {
  if (event == nullptr || event->name().empty()) {
    // A null event, or one with an empty name, logs 18004 and is not an error event.
    APMEngineServices::monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 18004,
                                               "Cannot check the event name. Name is empty");
    return false;
  }
  return event->name() == "_err";
}

bool APMIsNotErrorEventName(const std::string& name) { return name != "_err"; }

bool APMIsSubscriptionEvent(const APMEvent* event) {
  if (event == nullptr) return false;
  const std::string_view name = event->name();
  if (name == "_assc"sv || name == "_assr"sv) return true;
  if (name != "_iap"sv) return false;
  // An "_iap" event counts only when its "subscription" parameter is the int64 1.
  APMValuePtr subscription = APMValue::fromObject(event->parameters().get("subscription"));
  return subscription != nullptr && subscription->isInt64() && subscription->int64Value() == 1;
}

// Names compared as views: their sizes first, no length count of the literal.
bool APMIsDefaultConversionEventName(const std::string& text) {
  const std::string_view name = text;
  return name == "ecommerce_purchase"sv || name == "_f"sv || name == "_iap"sv || name == "in_app_purchase"sv ||
         name == "purchase"sv || name == "refund"sv;
}

bool APMIsPurchaseEventName(const std::string& text) {
  const std::string_view name = text;
  return name == "_iap"sv || name == "purchase"sv || name == "in_app_purchase"sv || name == "ecommerce_purchase"sv;
}

bool APMHasScreenParameters(const Dictionary& parameters) {
  return parameters.contains("_si") || parameters.contains("_sc") || parameters.contains("_sn");
}

Dictionary APMExtractScreenParameters(const Dictionary& parameters) {
  Dictionary screen;
  // Copies only those of the three screen keys that are present.
  for (const char* key : {"_sn", "_sc", "_si"}) {
    if (const Value* value = parameters.find(key)) screen.set(key, *value);
  }
  return screen;
}

Dictionary APMRemoveGadParameters(const Dictionary& parameters) {
  if (parameters.empty()) return parameters;
  Dictionary kept;
  for (const auto& [key, value] : parameters) {
    // rfind from position 0 is a prefix test: "gad_x" is dropped and "x_gad_" is kept.
    if (key.rfind("gad_", 0) != 0) kept.set(key, value);
  }
  return kept;
}

int32_t APMCountArrayParameterItems(const APMEvent* event) {
  // A null event has no items.
  return event == nullptr ? 0 : event->arrayParameterItemCount();
}

bool APMEventProtoHasParameter(const Array& params, const std::string& name) {
  for (const Value& item : params) {
    std::shared_ptr<APMPBEventParam> param = APMPBObjectFromValue<APMPBEventParam>(item);
    if (param != nullptr && APMPBGetString(param.get(), APMPBEventParamSlot::kName) == name) {
      // The first match logs 23156 and ends the search.
      APMEngineServices::monitor()->logWithLevel(APMLogLevel::WarningSampled, 23156,
                                                 "Event parameter already exists. Parameter name",
                                                 APMDebugParameterName(Value(name)));
      return true;
    }
  }
  return false;
}
