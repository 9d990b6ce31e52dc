// APMEvent: one analytics event inside the measurement engine: its origin
// ("app", "auto", ... possibly ending in "+ztm"), name, time, the time of its
// previous occurrence (0 when none) and its validated parameters (name to
// APMValue in toObject form).
//
// Every event is made by initWithOrigin, which validates origin and name
// (nullptr when either is invalid), runs the parameter validation, sets "_o"
// to the origin and applies the value-and-currency rule to conversions and ad
// impressions. The copy operations go back through it and so re-validate.
// Afterwards only the parameters change: the flags "_c", "_r", "_dbg",
// applyParameters and addScreenParameters.
//
// An event logged from outside the worker queue carries the consent in
// force when it was logged (consent()), so that it is stored as that consent
// allows whatever changed since; the copy operations keep it. Without it the
// event is judged by the consent in force when it is stored.
//
// Wire form: protoEvent / initWithEventProto over the Event message (and
// encodeProtoEvent for its bytes alone); times become milliseconds through
// APMMillisecondsFromSeconds. Editable form:
// editEvent / eventFromEditEvent over APMPEvent.
//
// Thread safety: a value; one thread at a time per object (the engine keeps
// events on its worker queue).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "measurement/messages/APMPBMessage.h"
#include "measurement/types/APMPEvent.h"
#include "platform/values/Value.h"

// The consent an event is judged by, as its stored metadata records it.
struct APMEventConsent {
  std::string consentSignals;  // "G1" + ad storage + analytics storage ("G10-")
  std::string diagnostics;     // "1" + one digit per consent type
  bool adUserDataDenied = false;
  bool operator==(const APMEventConsent&) const = default;
};

// Seconds to whole milliseconds, truncated toward zero; saturates at the
// int64 limits outside them, NaN gives 0.
int64_t APMMillisecondsFromSeconds(double seconds);

class APMEvent {
 public:
  static std::shared_ptr<APMEvent> initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
                                                  double timestamp, double previousTimestamp,
                                                  const platform::Dictionary& parameters);
  virtual ~APMEvent() = default;

  std::shared_ptr<APMEvent> copyWithPreviousTimestamp(double previousTimestamp) const;
  std::shared_ptr<APMEvent> copyWithParameters(const platform::Dictionary& parameters) const;
  std::shared_ptr<APMEvent> copy() const;
  // The event as it is, without validating its parameters again as copy()
  // does: for an event initWithOrigin made and nothing changed since, whose
  // parameters validate to themselves. The two share the parameters' storage
  // until one of them changes its parameters, which then get storage of
  // their own (the other keeps them as they were).
  std::shared_ptr<APMEvent> copyOfValidated() const;

  const std::string& origin() const { return m_origin; }
  const std::string& name() const { return m_name; }
  double timestamp() const { return m_timestamp; }
  double previousTimestamp() const { return m_previousTimestamp; }
  // A new dictionary sharing the values.
  platform::Dictionary parameters() const;

  bool shouldValidateParams() const;
  bool shouldRequireValueParam() const;
  bool isConversion() const;
  void setConversion(bool conversion);
  bool isRealtime() const;
  void setRealtime(bool realtime);
  bool isDebug() const;
  void setDebug(bool debug);
  // The items of the array parameters, summed (read in place).
  int32_t arrayParameterItemCount() const;
  const std::optional<APMEventConsent>& consent() const { return m_consent; }
  void setConsent(std::optional<APMEventConsent> consent) { m_consent = std::move(consent); }

  void applyParameters(const platform::Dictionary& parameters, bool isPublic);
  bool addScreenParameters(const platform::Dictionary& screen);

  static std::shared_ptr<APMEvent> eventFromEditEvent(const APMPEvent& editEvent);
  APMPEvent editEvent() const;

  static std::shared_ptr<APMEvent> initWithEventProto(const APMPBEvent* proto);
  std::shared_ptr<APMPBEvent> protoEvent() const;
  // The encoding of protoEvent() into bytes (replaced), the name left out
  // unless withName, written straight from the event without a message;
  // false when it cannot be encoded.
  bool encodeProtoEvent(platform::Bytes& bytes, bool withName) const;

 protected:
  APMEvent() = default;

 private:
  bool hasInt64One(const char* key) const;
  // The parameters to change, in storage of this event's own.
  platform::Dictionary& changedParameters();
  std::shared_ptr<APMEvent> withConsent(std::shared_ptr<APMEvent> copy) const;

  // Storage comes with the first parameter (initWithOrigin sets "_o").
  platform::Dictionary m_parameters = platform::Dictionary::withoutStorage();
  std::string m_origin;
  std::string m_name;
  double m_timestamp = 0;
  double m_previousTimestamp = 0;
  std::optional<APMEventConsent> m_consent;
  // Whether m_parameters' storage is shared with a copy (read-only until
  // changedParameters() gives this event its own).
  mutable bool m_parametersShared = false;
};

bool APMIsErrorEvent(const APMEvent* event);
bool APMIsNotErrorEventName(const std::string& name);
bool APMIsSubscriptionEvent(const APMEvent* event);
bool APMIsDefaultConversionEventName(const std::string& name);
bool APMIsPurchaseEventName(const std::string& name);
bool APMHasScreenParameters(const platform::Dictionary& parameters);
platform::Dictionary APMExtractScreenParameters(const platform::Dictionary& parameters);
platform::Dictionary APMRemoveGadParameters(const platform::Dictionary& parameters);
int32_t APMCountArrayParameterItems(const APMEvent* event);
// YES when one of the messages (APMPBEventParam objects) has that name; logs
// 23156 then.
bool APMEventProtoHasParameter(const platform::Array& params, const std::string& name);
