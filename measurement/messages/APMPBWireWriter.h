// APMPBWireWriter: the wire form of one message written field by field as it
// is given, without building the message: for a message that would only be
// built to be encoded and dropped.
//
//   APMPBWireWriter writer(kAPMPBEvent, bytes);         // bytes replaced by finish()
//   if (writer.beginMessage(APMPBEventSlot::kParams)) {  // one item of "params"
//     writer.setString(APMPBEventParamSlot::kName, "currency");
//     writer.setString(APMPBEventParamSlot::kStringValue, "EUR");
//     writer.endMessage();
//   }
//   writer.setString(APMPBEventSlot::kName, "purchase");
//   bool ok = writer.finish();
//
// Slots are the slot indexes of the field operations (APMPBFieldAccess.h,
// named in APMPBSlots.h).
// Fields must come in the type's encoding order (ascending tag order, the
// order the encoder writes them), each singular field at most once, the items
// of a repeated field one after the other: the bytes are then exactly what
// encoding a message holding the same fields writes. A slot outside the type,
// of another kind, or out of that order writes its line to the platform system
// log, is left out, and makes finish() answer NO.
//
// A writer that writes the same fields of a type over and over (an event
// per row) resolves them once instead (stringField(), int64Field(), ...):
// the kind is checked then, and the put calls write the field with neither a
// look-up nor an order check, the same bytes as the checked call would. The
// caller keeps to the encoding order itself, and gives one message and its
// sub-messages either checked or resolved calls, not both.
//
// Thread safety: one writer per thread; the bytes are the caller's. Resolved
// fields are plain values, shared freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "measurement/messages/APMPBMessageType.h"
#include "measurement/messages/APMPBSlots.h"

// Copies a string's bytes; the short ones (most names and values) as two
// overlapping fixed-size moves (three single bytes under four), without a
// call.
[[gnu::always_inline]] inline void APMPBCopyBytes(uint8_t* out, const void* from, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(from);
  if (length >= 8 && length <= 16) {
    std::memcpy(out, bytes, 8);
    std::memcpy(out + length - 8, bytes + length - 8, 8);
  } else if (length > 16 && length <= 32) {
    std::memcpy(out, bytes, 16);
    std::memcpy(out + length - 16, bytes + length - 16, 16);
  } else if (length >= 4 && length < 8) {
    std::memcpy(out, bytes, 4);
    std::memcpy(out + length - 4, bytes + length - 4, 4);
  } else if (length > 0 && length < 4) {
    out[0] = bytes[0];
    out[length / 2] = bytes[length / 2];
    out[length - 1] = bytes[length - 1];
  } else if (length > 32) {
    std::memcpy(out, bytes, length);
  }
}

class APMPBWireWriter {
 public:
  APMPBWireWriter(const APMPBMessageType& type, std::vector<uint8_t>& bytes);
  APMPBWireWriter(const APMPBWireWriter&) = delete;
  APMPBWireWriter& operator=(const APMPBWireWriter&) = delete;

  // String and bytes slots.
  void setString(int32_t slot, std::string_view text);
  // int64 and uint64 slots.
  void setInt64(int32_t slot, int64_t value);
  void setDouble(int32_t slot, double value);
  // Starts the next item of a repeated message slot, or a singular message
  // slot; its fields follow, then endMessage(). NO (nothing started) on a
  // refused slot.
  bool beginMessage(int32_t slot);
  void endMessage();
  // A slot resolved for the put calls below. An empty one (false) stands for
  // a slot the checked call would refuse.
  class Field {
   public:
    explicit operator bool() const { return m_tagSize != 0; }
    // A message field's type.
    const APMPBMessageType* messageType() const { return m_messageType; }
    // The tag as one byte, for a writer that writes the field itself: 0 when
    // the tag takes more (field numbers above 15).
    uint8_t oneByteTag() const { return m_tagSize == 1 ? static_cast<uint8_t>(m_tagWord) : 0; }
    // Whether an int64 field's value goes as the plain varint of its bits
    // (not zigzag).
    bool plainVarint() const { return m_encoding == kVarintEncoding; }

   private:
    friend class APMPBWireWriter;
    uint64_t m_tagWord = 0;
    const APMPBMessageType* m_messageType = nullptr;
    uint8_t m_tagSize = 0;
    uint8_t m_encoding = 0;
  };
  // The slot of the type as setString, setInt64, setDouble and beginMessage
  // take it; empty (nothing logged) where they would refuse it.
  static Field stringField(const APMPBMessageType& type, int32_t slot);
  static Field int64Field(const APMPBMessageType& type, int32_t slot);
  static Field doubleField(const APMPBMessageType& type, int32_t slot);
  static Field messageField(const APMPBMessageType& type, int32_t slot);
  // The resolved writes (the field must not be empty). A one-byte tag with
  // a short text or sub-message, the usual field, is written inline.
  void putString(const Field& field, std::string_view text) {
    const size_t size = text.size();
    const size_t at = m_size;
    if (field.m_tagSize == 1 && size < 0x80 && m_capacity - at >= size + 2) {
      // The size first: the byte stores below may not move it.
      m_size = at + size + 2;
      uint8_t* out = m_buffer + at;
      out[0] = static_cast<uint8_t>(field.m_tagWord);
      out[1] = static_cast<uint8_t>(size);
      APMPBCopyBytes(out + 2, text.data(), size);
      return;
    }
    putStringApart(field, text);
  }
  void putInt64(const Field& field, int64_t value) {
    // An int64 field of one-byte tag, the usual one: the value's varint.
    if (field.m_tagSize != 1 || field.m_encoding != kVarintEncoding || m_capacity - m_size < 11) {
      return putInt64Apart(field, value);
    }
    uint8_t* out = m_buffer + m_size;
    *out++ = static_cast<uint8_t>(field.m_tagWord);
    auto payload = static_cast<uint64_t>(value);
    while (payload >= 0x80) {
      *out++ = static_cast<uint8_t>(payload | 0x80);
      payload >>= 7;
    }
    *out++ = static_cast<uint8_t>(payload);
    m_size = static_cast<size_t>(out - m_buffer);
  }
  void putDouble(const Field& field, double value);
  // Starts a sub-message (an item of a repeated message field): its fields
  // follow, then closeMessage() with what this answered.
  size_t openMessage(const Field& field) {
    if (field.m_tagSize != 1 || m_capacity - m_size < 2) return openMessageApart(field);
    m_buffer[m_size] = static_cast<uint8_t>(field.m_tagWord);
    m_size += 2;
    return m_size - 1;
  }
  void closeMessage(size_t opened) {
    const size_t length = m_size - opened - 1;
    if (length >= 0x80) return putLength(opened);
    m_buffer[opened] = static_cast<uint8_t>(length);
  }

  // Cuts the bytes to what was written (before, they may hold more); whether
  // every field was accepted and every message ended.
  bool finish();

 private:
  struct Frame {
    const APMPBMessageType* type;
    const void* layout;  // the type's field layout
    // Encoding position of the last field written, and whether it was
    // repeated (its next item may follow).
    int64_t position;
    bool repeated;
    // Where the length of a sub-message goes.
    size_t lengthAt;
  };
  // The field's layout entry after the checks, or NULL (logged).
  const void* place(int32_t slot, const char* kind, uint32_t wanted);
  static Field resolve(const APMPBMessageType& type, int32_t slot, uint32_t wanted);
  void putStringApart(const Field& field, std::string_view text);
  void putInt64Apart(const Field& field, int64_t value);
  // The encoding of a plain 64-bit varint field (as Field keeps it).
  static constexpr uint8_t kVarintEncoding = 0;
  size_t openMessageApart(const Field& field);
  // Puts the length of the sub-message begun at lengthAt before its contents.
  void putLength(size_t lengthAt);
  // Room for count more bytes.
  uint8_t* grow(size_t count);
  uint8_t* growApart(size_t count);
  Frame& top() { return m_depth <= kInlineFrames ? m_frames[m_depth - 1] : m_deeperFrames.back(); }
  void push(const Frame& frame);
  void pop();

  // The bytes are written into a buffer of the writer's own (on the stack
  // while small, never zero-filled) and copied to the caller's at finish().
  static constexpr size_t kInlineBytes = 512;
  static constexpr size_t kInlineFrames = 8;

  std::vector<uint8_t>& m_bytes;
  uint8_t* m_buffer;
  size_t m_capacity = kInlineBytes;
  size_t m_size = 0;
  std::unique_ptr<uint8_t[]> m_apart;
  Frame m_frames[kInlineFrames];
  std::vector<Frame> m_deeperFrames;
  size_t m_depth = 0;
  bool m_accepted = true;
  uint8_t m_inline[kInlineBytes];
};
