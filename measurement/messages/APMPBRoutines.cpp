// The per-type routines, one set for all types (the encoder's walk made per
// type from the same descriptors, the rest table-driven): the slot tables
// (generated from measurement.proto) say what each slot holds; the nanopb
// descriptor, walked once per type with pb_field_iter_begin/next into a table
// of member offsets, says where its member sits in the type's nanopb
// structure.
//
// Encoding writes the wire form straight from the slots, back to front in one
// pass, by a walk made for each type at compile time from the descriptor's
// field list (see writeCompiled below). Decoding goes through nanopb: the
// nanopb structure is a temporary of one decode. Strings, bytes and repeated
// fields are callback members whose argument is the slot's cell address or
// the repeated record; repeated messages get a small context (record, element
// type, nesting depth) that lives next to the structure in one block.
// Singular sub-messages are nested in place and handled by nanopb in the
// parent's pass.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <pb_common.h>
#include <pb_decode.h>

#include "measurement.pb.h"
#include "measurement/messages/APMPBMessageType.h"
#include "measurement/messages/APMPBSlots.h"
#include "measurement/messages/APMPBWireWriter.h"
#include "measurement/messages/internal/APMPBDecodeBudget.h"
#include "measurement/messages/internal/APMPBDiagnostics.h"

using apmpb::consoleLine;
using apmpb::format;
using apmpb::systemLog;

namespace {

struct RepeatedMessageContext {
  APMPBRepeatedField* record;
  const APMPBMessageType* element;
  uint32_t depth;  // depth of the items
};

// How the encoder writes a field's value (for a repeated field: each item).
// The scalar kinds give the payload nanopb writes for the structure member
// the cell would fill: 32-bit members keep the low 32 bits (int32 and enums
// sign-extended, uint32 zero-extended), bools are 0 or 1, floats their 4
// bytes. Repeated scalars are written unpacked, each item's 64 bits as a
// varint.
enum class Encoding : uint8_t {
  kVarint,    // the cell's 64 bits
  kInt32,     // the low 32 bits, sign-extended
  kUInt32,    // the low 32 bits
  kZigZag32,  // the low 32 bits, sign-extended, zigzag
  kZigZag64,
  kBool,
  kFloat,    // fixed32 of the float's bits
  kFixed32,  // the low 32 bits
  kFixed64,
  kBytes,  // a string or bytes cell
  kMessage,
};

struct Layout;

class BackBuffer;
// The encoder's walk over one type (see writeCompiled).
using WriteFn = uint8_t* (*)(const APMPBMessageInfo* info, uint8_t* at, BackBuffer& out);

// One descriptor field: its slot and where its member and has flag sit in
// the nanopb structure (found once with pb_field_iter_begin/next), and how
// it is encoded.
struct FieldPlace {
  uint32_t slot;
  uint32_t dataOffset;
  uint32_t sizeOffset;  // the has flag of a static optional field
  bool isStatic;
  bool repeated;
  Encoding encoding;
  uint8_t tagSize;                      // the tag's varint length
  uint64_t tagWord;                     // field number and wire type, as written before the value
  const APMPBMessageType* messageType;  // message fields
  const Layout* messageLayout;          // message fields: the layout of their type
};

constexpr uint32_t wireTypeOf(uint8_t ltype);
constexpr size_t varintSize(uint64_t value);

// The fields of a type in descriptor order, how many repeated message
// contexts one structure of the type needs (nested sub-messages included),
// and the size and repeated slots of a record's slot block.
struct Layout {
  std::vector<FieldPlace> fields;
  uint32_t contextCount = 0;
  size_t slotBlockSize = 0;
  std::vector<uint32_t> repeatedSlots;
  // Each slot's index in fields (its encoding position).
  std::vector<uint32_t> positionOfSlot;
  // The type itself: the encoder checks an instance against it.
  const APMPBMessageType* type = nullptr;
  // The encoder's walk over the type.
  WriteFn write = nullptr;
};

Layout makeLayout(const APMPBMessageType& type);
void attachWalk(Layout& layout);

// Kept out of line: the look-up below runs for every message encoded and
// every record made, and stays a few instructions.
[[gnu::noinline]] std::vector<Layout> makeLayouts() {
  std::vector<Layout> all;
  all.reserve(APMPBAllMessageTypes().size());
  for (const APMPBMessageType* each : APMPBAllMessageTypes()) all.push_back(makeLayout(*each));
  // Message fields lead straight to their type's layout: the encoder then
  // looks nothing up per sub-message.
  for (Layout& layout : all) {
    for (FieldPlace& place : layout.fields) {
      if (place.messageType != nullptr) place.messageLayout = &all[place.messageType->ordinal];
    }
    attachWalk(layout);
  }
  return all;
}

inline const Layout& layoutOf(const APMPBMessageType& type) {
  static const std::vector<Layout> layouts = makeLayouts();
  return layouts[type.ordinal];
}

uint32_t slotForTag(const APMPBMessageType& type, uint32_t tag) {
  for (uint32_t slot = 0; slot < type.slotCount; ++slot) {
    if (type.slots[slot].tag == tag) return slot;
  }
  return UINT32_MAX;
}

uint32_t contextCountOf(const APMPBMessageType& type) {
  uint32_t count = 0;
  for (uint32_t slot = 0; slot < type.slotCount; ++slot) {
    const APMPBFieldFlags flags = type.flags[slot];
    if ((flags & kAPMPBFieldMessage) == 0) continue;
    if (flags & kAPMPBFieldRepeated) {
      ++count;
    } else {
      count += contextCountOf(*type.slots[slot].messageType);
    }
  }
  return count;
}

// How a value is written: by its kind (string or bytes, message, repeated,
// bool, float), else by its descriptor's value type and member width.
constexpr Encoding encodingFor(bool bytesLike, bool message, bool repeated, bool boolean, bool real, uint8_t ltype,
                               size_t dataSize) {
  if (bytesLike) return Encoding::kBytes;
  if (message) return Encoding::kMessage;
  if (repeated) return Encoding::kVarint;
  if (boolean) return Encoding::kBool;
  if (real) return Encoding::kFloat;
  const uint32_t wire = wireTypeOf(ltype);
  if (dataSize == 4) {
    if (wire == 5) return Encoding::kFixed32;
    if (ltype == PB_LTYPE_VARINT) return Encoding::kInt32;
    if (ltype == PB_LTYPE_SVARINT) return Encoding::kZigZag32;
    return Encoding::kUInt32;
  }
  if (wire == 5) return Encoding::kFixed32;
  if (wire == 1) return Encoding::kFixed64;
  if (ltype == PB_LTYPE_SVARINT) return Encoding::kZigZag64;
  return Encoding::kVarint;
}

// The kind from the slot's flag word.
Encoding encodingOf(APMPBFieldFlags flags, uint8_t ltype, size_t dataSize) {
  return encodingFor((flags & (kAPMPBFieldString | kAPMPBFieldBytes)) != 0, (flags & kAPMPBFieldMessage) != 0,
                     (flags & kAPMPBFieldRepeated) != 0, (flags & kAPMPBFieldBool) != 0,
                     (flags & kAPMPBFieldFloat) != 0, ltype, dataSize);
}

Layout makeLayout(const APMPBMessageType& type) {
  Layout layout;
  layout.type = &type;
  layout.contextCount = contextCountOf(type);
  for (uint32_t slot = 0; slot < type.slotCount; ++slot) {
    if (type.flags[slot] & kAPMPBFieldRepeated) layout.repeatedSlots.push_back(slot);
  }
  layout.slotBlockSize = type.slotCount * sizeof(void*) + layout.repeatedSlots.size() * sizeof(APMPBRepeatedField);
  std::vector<uint8_t> scratch(type.structSize);
  const uint8_t* base = scratch.data();
  pb_field_iter_t iter;
  if (pb_field_iter_begin(&iter, type.fields, scratch.data())) {
    do {
      FieldPlace place{};
      place.slot = slotForTag(type, iter.tag);
      place.dataOffset = static_cast<uint32_t>(static_cast<uint8_t*>(iter.pData) - base);
      place.isStatic = PB_ATYPE(iter.type) == PB_ATYPE_STATIC;
      const auto ltype = static_cast<uint8_t>(PB_LTYPE(iter.type));
      const APMPBFieldFlags flags = type.flags[place.slot];
      place.repeated = (flags & kAPMPBFieldRepeated) != 0;
      place.encoding = encodingOf(flags, ltype, iter.data_size);
      place.tagWord = (uint64_t(iter.tag) << 3) | wireTypeOf(ltype);
      place.tagSize = static_cast<uint8_t>(varintSize(place.tagWord));
      place.messageType = type.slots[place.slot].messageType;
      if (iter.pSize != nullptr) place.sizeOffset = static_cast<uint32_t>(static_cast<uint8_t*>(iter.pSize) - base);
      if (place.slot < type.slotCount) {
        layout.positionOfSlot.resize(type.slotCount, UINT32_MAX);
        layout.positionOfSlot[place.slot] = static_cast<uint32_t>(layout.fields.size());
      }
      layout.fields.push_back(place);
    } while (pb_field_iter_next(&iter));
  }
  return layout;
}

// The nanopb structure of one message and the contexts of its repeated
// message fields, zeroed, in one block. The inline block holds the frame of
// a type up to kInline bytes (MeasurementBundle's, the largest, takes about
// 1.3 KB): a heap block here would cost a large allocation per decode. Small
// types take a small frame, so that deep program trees (one frame per level)
// stay light on the stack.
template <size_t kInline>
class Frame {
 public:
  explicit Frame(size_t total) {
    if (total <= sizeof(m_inline)) {
      std::memset(m_inline, 0, total);
      m_block = m_inline;
    } else {
      m_heap.reset(new (std::nothrow) unsigned char[total]());
      m_block = m_heap.get();
    }
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  unsigned char* block() const { return m_block; }

 private:
  alignas(std::max_align_t) unsigned char m_inline[kInline];
  std::unique_ptr<unsigned char[]> m_heap;
  unsigned char* m_block = nullptr;
};

// Where a type's structure ends in its frame (the contexts follow), and the
// frame's whole size.
size_t structBytesOf(const APMPBMessageType& type) {
  return (type.structSize + alignof(RepeatedMessageContext) - 1) & ~(alignof(RepeatedMessageContext) - 1);
}
size_t frameBytesOf(const APMPBMessageType& type) {
  return structBytesOf(type) + layoutOf(type).contextCount * sizeof(RepeatedMessageContext);
}

bool isStringLike(APMPBFieldFlags flags) { return (flags & (kAPMPBFieldString | kAPMPBFieldBytes)) != 0; }

// Frees one cell or item of owner's: a message through its type (a record
// in a block leaves its block's room alone), a cell unless it lives in
// owner's block; a string's bytes held apart go either way.
inline void freeItem(const APMPBMessageInfo* owner, APMPBFieldFlags flags, const APMPBSlot& slot, void* item) {
  if (item == nullptr) return;
  if (flags & kAPMPBFieldMessage) {
    slot.messageType->freeMessageInfo(static_cast<APMPBMessageInfo*>(item));
    return;
  }
  APMPBReleaseCell(owner, item, isStringLike(flags));
}

// --- decoding ------------------------------------------------------------------

bool decodeMessage(const APMPBMessageType& type, pb_istream_t* stream, APMPBMessageInfo* info, uint32_t depth);

// What newMessageInfo takes from the heap for a record of the type.
size_t recordCost(const APMPBMessageType& type) {
  return apmpb::allocationCost(sizeof(APMPBMessageInfo) + layoutOf(type).slotBlockSize);
}

// What setDecoders makes ahead for a singular sub-message of the type: its
// record and, nested, those of its own singular sub-messages.
size_t subMessageCost(const APMPBMessageType& type) {
  size_t cost = recordCost(type);
  for (uint32_t slot = 0; slot < type.slotCount; ++slot) {
    const APMPBFieldFlags flags = type.flags[slot];
    if ((flags & kAPMPBFieldMessage) && !(flags & kAPMPBFieldRepeated))
      cost += subMessageCost(*type.slots[slot].messageType);
  }
  return cost;
}

// The same, worked out once per type.
size_t absentSubMessageCost(const APMPBMessageType& type) {
  static const std::vector<size_t> costs = [] {
    std::vector<size_t> all;
    for (const APMPBMessageType* each : APMPBAllMessageTypes()) all.push_back(subMessageCost(*each));
    return all;
  }();
  return costs[type.ordinal];
}

// How deep items of the type may nest: program trees as deep as the script
// runtime evaluates them (APMPBMessageInfo.h), everything else far less.
uint32_t maxDepthOf(const APMPBMessageType& element) {
  return &element == &kAPMPBRuntimeEntity ? kAPMPBMaxProgramDecodeDepth : kAPMPBMaxDecodeDepth;
}

bool decodeStringCallback(pb_istream_t* stream, const pb_field_t*, void** arg) {
  return APMPBDecodeString(stream, static_cast<void**>(*arg));
}

bool decodeRepeatedStringCallback(pb_istream_t* stream, const pb_field_t*, void** arg) {
  return APMPBDecodeRepeatedString(stream, static_cast<APMPBRepeatedField*>(*arg));
}

bool decodeRepeatedVarintCallback(pb_istream_t* stream, const pb_field_t*, void** arg) {
  return APMPBDecodeRepeatedVarint(stream, static_cast<APMPBRepeatedField*>(*arg));
}

// One item of a repeated message field, decoded straight from the parent's
// buffer within the item's bytes (no copy per level).
bool decodeRepeatedMessageCallback(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto* context = static_cast<RepeatedMessageContext*>(*arg);
  const APMPBMessageType& type = *context->element;
  if (context->record == nullptr) {
    consoleLine(format("<ERROR> %s decoder failed: Invalid arg parameter", type.name));
    return false;
  }
  if (context->depth > maxDepthOf(type)) {
    consoleLine(format("<ERROR> %s decoder failed: Nesting deeper than %u levels", type.name, maxDepthOf(type)));
    return false;
  }
  if (!apmpb::chargeDecode(recordCost(type))) return false;
  APMPBMessageInfo* item = type.newMessageInfo();
  if (item == nullptr) {
    consoleLine(format("<ERROR> %s decoder failed: Unable to initialize MessageInfo", type.name));
    return false;
  }
  // The item reads the same bytes through a stream of its own, so its errors
  // stay its own and the parent reports only that the item failed.
  pb_istream_t itemStream = *stream;
  itemStream.errmsg = nullptr;
  if (!decodeMessage(type, &itemStream, item, context->depth)) {
    consoleLine(format("<ERROR> %s decoder failed: Unable to decode repeated %s", type.name, type.name));
    type.freeMessageInfo(item);
    return false;
  }
  stream->state = itemStream.state;
  stream->bytes_left = itemStream.bytes_left;
  if (!APMPBAppendItem(context->record, item)) {
    type.freeMessageInfo(item);
    return false;
  }
  return true;
}

// Contexts are taken from `contexts` onwards, one per repeated message field.
bool setDecoders(const APMPBMessageType& type, APMPBMessageInfo* info, void* structure, uint32_t depth,
                 RepeatedMessageContext*& contexts) {
  if (info == nullptr || structure == nullptr) return false;
  auto* base = static_cast<uint8_t*>(structure);
  for (const FieldPlace& place : layoutOf(type).fields) {
    const uint32_t slot = place.slot;
    const APMPBFieldFlags flags = type.flags[slot];
    void* data = base + place.dataOffset;
    auto* callback = static_cast<pb_callback_t*>(data);
    if (flags & kAPMPBFieldRepeated) {
      auto* record = static_cast<APMPBRepeatedField*>(info->slots[slot]);
      if (record == nullptr) return false;
      APMPBResetArray(record);
      if (flags & kAPMPBFieldMessage) {
        RepeatedMessageContext* context = contexts++;
        *context = {record, type.slots[slot].messageType, depth + 1};
        callback->funcs.decode = decodeRepeatedMessageCallback;
        callback->arg = context;
      } else if (isStringLike(flags)) {
        callback->funcs.decode = decodeRepeatedStringCallback;
        callback->arg = record;
      } else {
        callback->funcs.decode = decodeRepeatedVarintCallback;
        callback->arg = record;
      }
    } else if (isStringLike(flags)) {
      callback->funcs.decode = decodeStringCallback;
      callback->arg = &info->slots[slot];
    } else if (flags & kAPMPBFieldMessage) {
      const APMPBMessageType& subType = *type.slots[slot].messageType;
      type.deallocMessageField(info, slot);
      if (!apmpb::chargeDecode(recordCost(subType))) return false;
      APMPBMessageInfo* sub = subType.newMessageInfo();
      if (sub == nullptr) return false;
      info->slots[slot] = sub;
      if (!setDecoders(subType, sub, data, depth + 1, contexts)) return false;
    }
  }
  return true;
}

// False when the cells would take the decode over its budget.
bool storeDecodedScalars(const APMPBMessageType& type, void* structure, APMPBMessageInfo* info) {
  const auto* base = static_cast<const uint8_t*>(structure);
  for (const FieldPlace& place : layoutOf(type).fields) {
    if (!place.isStatic) continue;
    const uint32_t slot = place.slot;
    const APMPBFieldFlags flags = type.flags[slot];
    const void* data = base + place.dataOffset;
    const bool present = *reinterpret_cast<const bool*>(base + place.sizeOffset);
    if (flags & kAPMPBFieldMessage) {
      auto* sub = static_cast<APMPBMessageInfo*>(info->slots[slot]);
      if (present) {
        if (!storeDecodedScalars(*type.slots[slot].messageType, const_cast<void*>(data), sub)) return false;
      } else {
        // Made ahead by setDecoders and not in the input.
        apmpb::refundDecode(absentSubMessageCost(*type.slots[slot].messageType));
        type.deallocMessageField(info, slot);
      }
      continue;
    }
    if (!present) continue;
    void** cell = &info->slots[slot];
    if (*cell == nullptr && !apmpb::chargeDecode(apmpb::allocationCost(sizeof(APMPBValueCell)))) return false;
    if (flags & kAPMPBFieldBool) {
      APMPBStoreBool(cell, *static_cast<const bool*>(data));
    } else if (flags & (kAPMPBFieldEnum | kAPMPBFieldInt32 | kAPMPBFieldUInt32)) {
      uint32_t value;
      std::memcpy(&value, data, sizeof(value));
      APMPBStoreUInt32(cell, value);
    } else if (flags & (kAPMPBFieldInt64 | kAPMPBFieldUInt64)) {
      uint64_t value;
      std::memcpy(&value, data, sizeof(value));
      APMPBStoreUInt64(cell, value);
    } else if (flags & kAPMPBFieldFloat) {
      APMPBStoreFloat(cell, *static_cast<const float*>(data));
    } else if (flags & kAPMPBFieldDouble) {
      APMPBStoreDouble(cell, *static_cast<const double*>(data));
    }
  }
  return true;
}

// Kept out of line: one frame on the stack per level, of the type's size.
template <size_t kInline>
[[gnu::noinline]] bool decodeInFrame(const APMPBMessageType& type, pb_istream_t* stream, APMPBMessageInfo* info,
                                     uint32_t depth) {
  Frame<kInline> frame(frameBytesOf(type));
  unsigned char* structure = frame.block();
  RepeatedMessageContext* contexts =
      structure != nullptr ? reinterpret_cast<RepeatedMessageContext*>(structure + structBytesOf(type)) : nullptr;
  if (structure == nullptr || !setDecoders(type, info, structure, depth, contexts)) {
    consoleLine(format("<ERROR> %s decoder failed: Unable to set decoders", type.name));
    return false;
  }
  // The frame is zeroed and no field has a declared default, so nanopb's own
  // initialisation pass would only write zeros again.
  if (!pb_decode_ex(stream, type.fields, structure, PB_DECODE_NOINIT)) {
    consoleLine(format("<ERROR> %s decoder failed: %s", type.name, stream->errmsg ? stream->errmsg : "(none)"));
    return false;
  }
  return storeDecodedScalars(type, structure, info);
}

bool decodeMessage(const APMPBMessageType& type, pb_istream_t* stream, APMPBMessageInfo* info, uint32_t depth) {
  if (frameBytesOf(type) <= 192) return decodeInFrame<192>(type, stream, info, depth);
  return decodeInFrame<1536>(type, stream, info, depth);
}

// --- encoding ------------------------------------------------------------------
//
// Encoding writes the wire form straight from the slots, in the descriptor's
// field order and with the descriptor's tags and value kinds, byte for byte
// what nanopb writes for the same structure, in one pass from the end of a
// buffer towards its front (writeCompiled). A measuring pass (measure) goes
// over a message only when the writing pass fails, for the reason's line.

constexpr uint32_t kWireVarint = 0;
constexpr uint32_t kWireFixed64 = 1;
constexpr uint32_t kWireDelimited = 2;
constexpr uint32_t kWireFixed32 = 5;

constexpr uint32_t wireTypeOf(uint8_t ltype) {
  switch (ltype) {
    case PB_LTYPE_FIXED32:
      return kWireFixed32;
    case PB_LTYPE_FIXED64:
      return kWireFixed64;
    case PB_LTYPE_BOOL:
    case PB_LTYPE_VARINT:
    case PB_LTYPE_UVARINT:
    case PB_LTYPE_SVARINT:
      return kWireVarint;
    default:
      return kWireDelimited;
  }
}

constexpr size_t varintSize(uint64_t value) {
  // Most tags, lengths and values take one byte. Else seven bits a byte:
  // (9 * bits + 64) / 64 is bits / 7 rounded up for every width up to 64,
  // without a division.
  if (value < 0x80) return 1;
  return (size_t(std::bit_width(value)) * 9 + 64) >> 6;
}

inline uint8_t* putVarint(uint8_t* out, uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value);
  return out;
}

uint8_t* putFixed(uint8_t* out, uint64_t value, size_t bytes) {
  for (size_t index = 0; index < bytes; ++index) *out++ = static_cast<uint8_t>(value >> (8 * index));
  return out;
}

// The varint or fixed payload of a scalar cell (see Encoding).
[[gnu::always_inline]] inline uint64_t payloadOf(Encoding encoding, const APMPBValueCell& cell) {
  const auto low = static_cast<uint32_t>(cell.u64);
  switch (encoding) {
    case Encoding::kInt32:
      return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(low)));
    case Encoding::kUInt32:
    case Encoding::kFixed32:
      return low;
    case Encoding::kZigZag32: {
      const auto value = static_cast<int64_t>(static_cast<int32_t>(low));
      return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    }
    case Encoding::kZigZag64:
      return (cell.u64 << 1) ^ static_cast<uint64_t>(cell.i64 >> 63);
    case Encoding::kBool:
      return static_cast<uint8_t>(cell.u64) != 0 ? 1 : 0;
    case Encoding::kFloat: {
      uint32_t bits;
      std::memcpy(&bits, &cell.f, sizeof(bits));
      return bits;
    }
    default:
      return cell.u64;
  }
}

bool validInstance(const APMPBMessageType& type, const APMPBMessageInfo* info) {
  return info != nullptr && info->slots != nullptr && info->type == &type;
}

bool measure(const APMPBMessageType& type, const APMPBMessageInfo* info, uint64_t& size);

// The payload of a scalar cell: its length, and writing it.
inline size_t scalarLength(Encoding encoding, const APMPBValueCell& cell) {
  switch (encoding) {
    case Encoding::kFloat:
    case Encoding::kFixed32:
      return 4;
    case Encoding::kFixed64:
      return 8;
    default:
      return varintSize(payloadOf(encoding, cell));
  }
}

inline uint8_t* putScalar(uint8_t* out, Encoding encoding, const APMPBValueCell& cell) {
  switch (encoding) {
    case Encoding::kFloat:
    case Encoding::kFixed32:
      return putFixed(out, payloadOf(encoding, cell), 4);
    case Encoding::kFixed64:
      return putFixed(out, payloadOf(encoding, cell), 8);
    default:
      return putVarint(out, payloadOf(encoding, cell));
  }
}

// What follows the tag of one value or item: false when it cannot be
// encoded (a string cell without bytes, a sub-message that cannot be).
inline bool measureValue(const FieldPlace& place, const void* value, uint64_t& length) {
  switch (place.encoding) {
    case Encoding::kBytes: {
      const auto* cell = static_cast<const APMPBBytesCell*>(value);
      if (cell->bytes == nullptr) return false;
      length = varintSize(cell->length) + cell->length;
      return true;
    }
    case Encoding::kMessage: {
      uint64_t inner = 0;
      if (!measure(*place.messageType, static_cast<const APMPBMessageInfo*>(value), inner)) return false;
      length = varintSize(inner) + inner;
      return true;
    }
    default:
      length = scalarLength(place.encoding, *static_cast<const APMPBValueCell*>(value));
      return true;
  }
}

// The encoded length of a message, or false when it cannot be encoded: a
// foreign or missing instance, a repeated record that was never made, a
// string cell without bytes, a missing item.
bool measure(const APMPBMessageType& type, const APMPBMessageInfo* info, uint64_t& size) {
  if (!validInstance(type, info)) return false;
  uint64_t total = 0;
  uint64_t length = 0;
  for (const FieldPlace& place : layoutOf(type).fields) {
    const void* value = info->slots[place.slot];
    if (!place.repeated) {
      if (value == nullptr) continue;
      if (!measureValue(place, value, length)) return false;
      total += place.tagSize + length;
      continue;
    }
    const auto* record = static_cast<const APMPBRepeatedField*>(value);
    if (record == nullptr) {
      consoleLine(
          format("<ERROR> %s Encoder: '%s' should have been allocated", type.name, type.slots[place.slot].fieldName));
      return false;
    }
    if (record->count == 0) continue;
    if (record->items == nullptr) return false;
    for (uint32_t index = 0; index < record->count; ++index) {
      const void* item = record->items[index];
      if (item == nullptr || !measureValue(place, item, length)) return false;
      total += place.tagSize + length;
    }
  }
  size = total;
  return true;
}

// The thread's scratch buffer of the encoder, kept between encodings while
// it stays small. Plain data, so it stays readable until the thread ends: a
// releaser frees the buffer at thread exit and marks it gone, after which an
// encoding (from a later exit-time destructor) uses a buffer of its own.
struct EncodeScratch {
  uint8_t* buffer;
  size_t capacity;
  bool releaserMade;
  bool gone;
};
thread_local EncodeScratch t_encodeScratch{};

struct EncodeScratchReleaser {
  ~EncodeScratchReleaser() {
    delete[] t_encodeScratch.buffer;
    t_encodeScratch = {nullptr, 0, true, true};
  }
};

// The buffer one encoding is written into, from its end towards its front,
// last field first: a sub-message's length is then what was written since it
// started, so nothing is sized twice. The write position is not kept here but
// handed from write to write (see writeCompiled), so that it stays in a
// register; what was written so far is end - at, which a grow keeps.
class BackBuffer {
 public:
  BackBuffer() {
    EncodeScratch& scratch = t_encodeScratch;
    if (scratch.buffer != nullptr) {
      m_buffer.reset(scratch.buffer);
      m_capacity = scratch.capacity;
      scratch.buffer = nullptr;
    }
    // Without a buffer yet the room is empty, at a position of no buffer (a
    // NULL position stands for a failed write).
    static uint8_t noBuffer;
    begin = m_buffer ? m_buffer.get() : &noBuffer;
    end = begin + m_capacity;
  }
  ~BackBuffer() {
    EncodeScratch& scratch = t_encodeScratch;
    if (m_capacity > kKeptScratch || scratch.gone || scratch.buffer != nullptr) return;
    if (!scratch.releaserMade) {
      static thread_local EncodeScratchReleaser releaser;
      scratch.releaserMade = true;
    }
    scratch.capacity = m_capacity;
    scratch.buffer = m_buffer.release();
  }
  BackBuffer(const BackBuffer&) = delete;
  BackBuffer& operator=(const BackBuffer&) = delete;

  // Room for count bytes in front of at, to be filled from its start; NULL
  // past INT32_MAX bytes in all or when memory runs out.
  [[gnu::always_inline]] uint8_t* room(uint8_t* at, size_t count) {
    if (count > size_t(at - begin)) return grow(at, count);
    return at - count;
  }

  uint8_t* begin;
  uint8_t* end;

 private:
  static constexpr size_t kKeptScratch = size_t(64) << 10;

  [[gnu::noinline]] uint8_t* grow(uint8_t* at, size_t count) {
    const size_t used = size_t(end - at);
    if (count > size_t(INT32_MAX) - used) return nullptr;
    const size_t capacity = std::max({m_capacity * 2, used + count, size_t(4096)});
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
    if (!grown) return nullptr;
    if (used > 0) std::memcpy(grown.get() + capacity - used, at, used);
    m_buffer = std::move(grown);
    m_capacity = capacity;
    begin = m_buffer.get();
    end = begin + capacity;
    return end - used - count;
  }

  std::unique_ptr<uint8_t[]> m_buffer;
  size_t m_capacity = 0;
};

// A field's tag: almost always one byte.
[[gnu::always_inline]] inline uint8_t* putTag(uint8_t* out, const FieldPlace& place) {
  if (place.tagSize != 1) return putVarint(out, place.tagWord);
  *out = static_cast<uint8_t>(place.tagWord);
  return out + 1;
}

// --- the encoder's walk ------------------------------------------------------------
//
// Each type's fields, as the generated descriptor lists them (its FIELDLIST
// macro: tag, label, value type, sub-message type) with the slot of each tag
// (APMPBSlots.h), are constants here, and the walk over a type is made from
// them at compile time: a field costs the test of its slot and, when present,
// the write of its tag and value, with no table look-up and no branch on its
// kind. makeLayouts() holds every type's constants against its layout (the
// descriptor walked at run time) before anything is encoded.

struct CompiledField {
  uint32_t tag;
  uint32_t slot;
  Encoding encoding;
  uint8_t wireType;
  bool repeated;
  const APMPBMessageType* messageType;  // message fields
};

// A slot list's slot of a tag (UINT32_MAX when none: the list does not match
// the descriptor, and the walk fails to compile).
template <size_t N>
constexpr uint32_t slotOfTag(const uint32_t (&tags)[N], uint32_t tag) {
  for (size_t slot = 0; slot < N; ++slot) {
    if (tags[slot] == tag) return static_cast<uint32_t>(slot);
  }
  return UINT32_MAX;
}

// A field from its descriptor entry: the value type, the member's type (its
// width; a float), the label; the kind as encodingOf() gives it.
template <class Member>
constexpr CompiledField compiledField(uint32_t tag, uint32_t slot, uint8_t ltype, bool repeated,
                                      const APMPBMessageType* messageType) {
  const bool bytesLike = ltype == PB_LTYPE_STRING || ltype == PB_LTYPE_BYTES || ltype == PB_LTYPE_FIXED_LENGTH_BYTES;
  const bool message = ltype == PB_LTYPE_SUBMESSAGE || ltype == PB_LTYPE_SUBMSG_W_CB;
  const bool real = std::is_same_v<Member, float>;
  return {tag,
          slot,
          encodingFor(bytesLike, message, repeated, ltype == PB_LTYPE_BOOL, real, ltype, sizeof(Member)),
          static_cast<uint8_t>(wireTypeOf(ltype)),
          repeated,
          messageType};
}

// The message type of a generated structure.
template <class Structure>
struct TypeOfStructure;
#define APMPB_TYPE_OF_STRUCTURE(Name)                              \
  template <>                                                      \
  struct TypeOfStructure<apm_##Name> {                             \
    static constexpr const APMPBMessageType* type = &kAPMPB##Name; \
  };
APMPB_SLOT_TABLES(APMPB_TYPE_OF_STRUCTURE)
#undef APMPB_TYPE_OF_STRUCTURE

// A message field's type, through the generated <structure>_<field>_MSGTYPE
// (which message fields alone have).
#define APMPB_SUB_MESSAGE(Name, field) TypeOfStructure<apm_##Name##_##field##_MSGTYPE>::type
#define APMPB_SUB_BOOL(Name, field) nullptr
#define APMPB_SUB_INT32(Name, field) nullptr
#define APMPB_SUB_UINT32(Name, field) nullptr
#define APMPB_SUB_SINT32(Name, field) nullptr
#define APMPB_SUB_ENUM(Name, field) nullptr
#define APMPB_SUB_UENUM(Name, field) nullptr
#define APMPB_SUB_INT64(Name, field) nullptr
#define APMPB_SUB_UINT64(Name, field) nullptr
#define APMPB_SUB_SINT64(Name, field) nullptr
#define APMPB_SUB_FIXED32(Name, field) nullptr
#define APMPB_SUB_SFIXED32(Name, field) nullptr
#define APMPB_SUB_FLOAT(Name, field) nullptr
#define APMPB_SUB_FIXED64(Name, field) nullptr
#define APMPB_SUB_SFIXED64(Name, field) nullptr
#define APMPB_SUB_DOUBLE(Name, field) nullptr
#define APMPB_SUB_STRING(Name, field) nullptr
#define APMPB_SUB_BYTES(Name, field) nullptr

#define APMPB_COMPILED_TAG(name, slot, tag) tag,
#define APMPB_COMPILED_FIELD(Name, atype, htype, ltype, field, tag)                                            \
  compiledField<decltype(apm_##Name::field)>(tag, slotOfTag(k##Name##CompiledTags, tag), PB_LTYPE_MAP_##ltype, \
                                             PB_HTYPE_##htype == PB_HTYPE_REPEATED, APMPB_SUB_##ltype(Name, field)),

// Compiled<type>::fields: the type's fields in descriptor order.
template <const APMPBMessageType& Type>
struct Compiled;
#define APMPB_COMPILED_TYPE(Name)                                                                   \
  constexpr uint32_t k##Name##CompiledTags[] = {APMPB_SLOTS_##Name(APMPB_COMPILED_TAG)};            \
  template <>                                                                                       \
  struct Compiled<kAPMPB##Name> {                                                                   \
    static constexpr CompiledField fields[] = {apm_##Name##_FIELDLIST(APMPB_COMPILED_FIELD, Name)}; \
  };
APMPB_SLOT_TABLES(APMPB_COMPILED_TYPE)
#undef APMPB_COMPILED_TYPE
#undef APMPB_COMPILED_FIELD
#undef APMPB_COMPILED_TAG
#undef APMPB_SUB_BOOL
#undef APMPB_SUB_BYTES
#undef APMPB_SUB_DOUBLE
#undef APMPB_SUB_ENUM
#undef APMPB_SUB_FIXED32
#undef APMPB_SUB_FIXED64
#undef APMPB_SUB_FLOAT
#undef APMPB_SUB_INT32
#undef APMPB_SUB_INT64
#undef APMPB_SUB_MESSAGE
#undef APMPB_SUB_SFIXED32
#undef APMPB_SUB_SFIXED64
#undef APMPB_SUB_SINT32
#undef APMPB_SUB_SINT64
#undef APMPB_SUB_STRING
#undef APMPB_SUB_UENUM
#undef APMPB_SUB_UINT32
#undef APMPB_SUB_UINT64

// A field's tag, as written before its value.
template <CompiledField F>
constexpr uint32_t kTagWordOf = (F.tag << 3) | F.wireType;
template <CompiledField F>
constexpr size_t kTagSizeOf = varintSize(kTagWordOf<F>);

template <CompiledField F>
[[gnu::always_inline]] inline uint8_t* putTagOf(uint8_t* at) {
  constexpr uint32_t word = kTagWordOf<F>;
  if constexpr (word < 0x80) {
    at[0] = static_cast<uint8_t>(word);
    return at + 1;
  } else {
    return putVarint(at, word);
  }
}

template <const APMPBMessageType& Type>
uint8_t* writeCompiled(const APMPBMessageInfo* info, uint8_t* at, BackBuffer& out);

// A string or bytes value with its tag in front of at (one of 128 bytes or
// more, or under a longer tag).
[[gnu::noinline]] uint8_t* putBytesApart(uint32_t tagWord, const uint8_t* bytes, uint32_t length, uint8_t* at,
                                         BackBuffer& out) {
  at = out.room(at, varintSize(tagWord) + varintSize(length) + length);
  if (at == nullptr) return nullptr;
  APMPBCopyBytes(putVarint(putVarint(at, tagWord), length), bytes, length);
  return at;
}

// A value (not a message) with its tag in front of at, written by its
// encoding: the fields of tags over 15, the rarer ones, share this.
[[gnu::noinline]] uint8_t* putValueApart(uint32_t tagWord, Encoding encoding, const void* value, uint8_t* at,
                                         BackBuffer& out) {
  if (encoding == Encoding::kBytes) {
    const auto* cell = static_cast<const APMPBBytesCell*>(value);
    if (cell->bytes == nullptr) return nullptr;
    return putBytesApart(tagWord, cell->bytes, cell->length, at, out);
  }
  const auto& cell = *static_cast<const APMPBValueCell*>(value);
  at = out.room(at, varintSize(tagWord) + scalarLength(encoding, cell));
  if (at == nullptr) return nullptr;
  putScalar(putVarint(at, tagWord), encoding, cell);
  return at;
}

// One value or item of the field with its tag in front of at; NULL where
// measure() refuses it.
template <CompiledField F>
[[gnu::always_inline]] inline uint8_t* putCompiled(const void* value, uint8_t* at, BackBuffer& out) {
  constexpr size_t tagSize = kTagSizeOf<F>;
  if constexpr (tagSize > 1 && F.encoding != Encoding::kMessage) {
    return putValueApart(kTagWordOf<F>, F.encoding, value, at, out);
  } else if constexpr (F.encoding == Encoding::kBytes) {
    const auto* cell = static_cast<const APMPBBytesCell*>(value);
    const uint8_t* bytes = cell->bytes;
    const uint32_t length = cell->length;
    if (bytes == nullptr) return nullptr;
    if (length >= 0x80) return putBytesApart(kTagWordOf<F>, bytes, length, at, out);
    at = out.room(at, tagSize + 1 + length);
    if (at == nullptr) return nullptr;
    uint8_t* lengthAt = putTagOf<F>(at);
    *lengthAt = static_cast<uint8_t>(length);
    APMPBCopyBytes(lengthAt + 1, bytes, length);
    return at;
  } else if constexpr (F.encoding == Encoding::kMessage) {
    const size_t mark = size_t(out.end - at);
    // A missing item or a record of another type is no valid instance.
    at = writeCompiled<*F.messageType>(static_cast<const APMPBMessageInfo*>(value), at, out);
    if (at == nullptr) return nullptr;
    const size_t length = size_t(out.end - at) - mark;
    if (length < 0x80) {
      at = out.room(at, tagSize + 1);
      if (at == nullptr) return nullptr;
      *putTagOf<F>(at) = static_cast<uint8_t>(length);
    } else {
      at = out.room(at, tagSize + varintSize(length));
      if (at == nullptr) return nullptr;
      putVarint(putTagOf<F>(at), length);
    }
    return at;
  } else if constexpr (F.encoding == Encoding::kFloat || F.encoding == Encoding::kFixed32 ||
                       F.encoding == Encoding::kFixed64) {
    const auto& cell = *static_cast<const APMPBValueCell*>(value);
    constexpr size_t bytes = F.encoding == Encoding::kFixed64 ? 8 : 4;
    at = out.room(at, tagSize + bytes);
    if (at == nullptr) return nullptr;
    putFixed(putTagOf<F>(at), payloadOf(F.encoding, cell), bytes);
    return at;
  } else {
    const uint64_t payload = payloadOf(F.encoding, *static_cast<const APMPBValueCell*>(value));
    at = out.room(at, tagSize + varintSize(payload));
    if (at == nullptr) return nullptr;
    putVarint(putTagOf<F>(at), payload);
    return at;
  }
}

// One field in front of at: an absent singular field writes nothing; a
// repeated field its items, last first.
template <CompiledField F>
[[gnu::always_inline]] inline uint8_t* writeCompiledField(void* const* slots, uint8_t* at, BackBuffer& out) {
  static_assert(F.slot != UINT32_MAX, "a descriptor field without a slot");
  const void* value = slots[F.slot];
  if constexpr (!F.repeated) {
    if (value == nullptr) return at;
    return putCompiled<F>(value, at, out);
  } else {
    // Repeated slots always hold their record; one never made fails.
    if (value == nullptr) return nullptr;
    const auto* record = static_cast<const APMPBRepeatedField*>(value);
    uint32_t index = record->count;
    if (index == 0) return at;
    void* const* const items = record->items;
    if (items == nullptr) return nullptr;
    do {
      const void* item = items[--index];
      if constexpr (F.encoding != Encoding::kMessage) {
        if (item == nullptr) return nullptr;
      }
      at = putCompiled<F>(item, at, out);
      if (at == nullptr) return nullptr;
    } while (index > 0);
    return at;
  }
}

// The fields kIndex... counted from the last, in front of at: the new front,
// or NULL at the first that fails.
template <const APMPBMessageType& Type, size_t... kIndex>
[[gnu::always_inline]] inline uint8_t* writeCompiledFields(void* const* slots, uint8_t* at, BackBuffer& out,
                                                           std::index_sequence<kIndex...>) {
  constexpr size_t count = sizeof...(kIndex);
  static_cast<void>(
      (((at = writeCompiledField<Compiled<Type>::fields[count - 1 - kIndex]>(slots, at, out)) != nullptr) && ...));
  return at;
}

// A message's fields in front of at, last field first: the new front, or
// NULL (nothing said) wherever measure() fails.
template <const APMPBMessageType& Type>
uint8_t* writeCompiled(const APMPBMessageInfo* info, uint8_t* at, BackBuffer& out) {
  if (info == nullptr || info->type != &Type) return nullptr;
  void* const* const slots = info->slots;
  if (slots == nullptr) return nullptr;
  return writeCompiledFields<Type>(slots, at, out, std::make_index_sequence<std::size(Compiled<Type>::fields)>());
}

// Every type's walk and constants, for makeLayouts().
struct CompiledType {
  const APMPBMessageType* type;
  WriteFn write;
  const CompiledField* fields;
  size_t fieldCount;
};
#define APMPB_COMPILED_ENTRY(Name)                                              \
  {&kAPMPB##Name, &writeCompiled<kAPMPB##Name>, Compiled<kAPMPB##Name>::fields, \
   std::size(Compiled<kAPMPB##Name>::fields)},
constexpr CompiledType kCompiledTypes[] = {APMPB_SLOT_TABLES(APMPB_COMPILED_ENTRY)};
#undef APMPB_COMPILED_ENTRY

// The walk of the layout's type, once its constants are found to say what
// the layout says: any difference is a fault of this file, found at the
// first use of the routines.
void attachWalk(Layout& layout) {
  for (const CompiledType& compiled : kCompiledTypes) {
    if (compiled.type != layout.type) continue;
    bool same = compiled.fieldCount == layout.fields.size();
    for (size_t index = 0; same && index < compiled.fieldCount; ++index) {
      const CompiledField& field = compiled.fields[index];
      const FieldPlace& place = layout.fields[index];
      same = field.slot == place.slot && field.encoding == place.encoding && field.repeated == place.repeated &&
             ((uint64_t(field.tag) << 3) | field.wireType) == place.tagWord && field.messageType == place.messageType;
    }
    if (!same) break;
    layout.write = compiled.write;
    return;
  }
  std::fprintf(stderr, "measurement messages: the encoder's constants of %s do not match its descriptor\n",
               layout.type->name);
  std::abort();
}

// Room the block hands out for size bytes.
constexpr size_t blockRoomOf(size_t size) { return (size + 7) & ~size_t(7); }

size_t recordRoomOf(const APMPBMessageType& type) {
  return blockRoomOf(sizeof(APMPBMessageInfo) + layoutOf(type).slotBlockSize);
}

// The block room a deep copy of one cell or item takes (copyInto below).
size_t cellRoomOf(APMPBFieldFlags flags, const APMPBSlot& slotInfo, const void* source);

// The block room a deep copy of a record's cells, items and sub-messages
// takes, its own record left out (item arrays live apart). A foreign
// sub-message counts nothing: the copy fails on it.
size_t contentsRoomOf(const APMPBMessageType& type, const APMPBMessageInfo* source) {
  if (source == nullptr || source->type != &type || source->slots == nullptr) return 0;
  size_t room = 0;
  for (uint32_t slot = 0; slot < type.slotCount; ++slot) {
    const APMPBFieldFlags flags = type.flags[slot];
    const void* value = source->slots[slot];
    if (value == nullptr) continue;
    if ((flags & kAPMPBFieldRepeated) == 0) {
      room += cellRoomOf(flags, type.slots[slot], value);
      continue;
    }
    const auto* record = static_cast<const APMPBRepeatedField*>(value);
    if (record->items == nullptr) continue;
    for (uint32_t index = 0; index < record->count; ++index) {
      if (record->items[index] != nullptr) room += cellRoomOf(flags, type.slots[slot], record->items[index]);
    }
  }
  return room;
}

size_t cellRoomOf(APMPBFieldFlags flags, const APMPBSlot& slotInfo, const void* source) {
  if (flags & kAPMPBFieldMessage) {
    const APMPBMessageType& type = *slotInfo.messageType;
    return recordRoomOf(type) + contentsRoomOf(type, static_cast<const APMPBMessageInfo*>(source));
  }
  if (isStringLike(flags)) {
    const auto* cell = static_cast<const APMPBBytesCell*>(source);
    return blockRoomOf(sizeof(APMPBBytesCell) + (cell->bytes != nullptr ? size_t(cell->length) + 1 : 0));
  }
  return blockRoomOf(sizeof(APMPBValueCell));
}

bool copyInto(const APMPBMessageType& type, APMPBMessageInfo* copy, const APMPBMessageInfo* source);

// A deep copy of one cell or item of owner's, in owner's block while room
// lasts.
bool copyCell(const APMPBMessageInfo* owner, APMPBFieldFlags flags, const APMPBSlot& slotInfo, void** destination,
              const void* source) {
  if (flags & kAPMPBFieldMessage) {
    const APMPBMessageType& type = *slotInfo.messageType;
    const auto* from = static_cast<const APMPBMessageInfo*>(source);
    if (from->type != &type || from->slots == nullptr) return false;
    APMPBMessageInfo* sub = type.newMessageInfoFor(owner);
    *destination = sub;
    return sub != nullptr && copyInto(type, sub, from);
  }
  if (isStringLike(flags)) {
    const auto* cell = static_cast<const APMPBBytesCell*>(source);
    if (cell->bytes == nullptr) {
      // A present value without bytes stays so in the copy.
      void* empty = APMPBBlockAllocate(owner, sizeof(APMPBBytesCell));
      *destination = empty != nullptr ? empty : std::calloc(1, sizeof(APMPBBytesCell));
      return *destination != nullptr;
    }
    *destination = APMPBNewBytesCell(owner, cell->bytes, cell->length);
    return *destination != nullptr;
  }
  auto* cell = static_cast<APMPBValueCell*>(APMPBNewValueCell(owner));
  *destination = cell;
  if (cell == nullptr) return false;
  const auto* from = static_cast<const APMPBValueCell*>(source);
  if (flags & kAPMPBFieldFloat) {
    cell->f = from->f;
  } else {
    cell->u64 = from->u64;
  }
  return true;
}

// Fills a fresh record with a deep copy of source's fields; on failure what
// was copied stays for the caller to free.
bool copyInto(const APMPBMessageType& type, APMPBMessageInfo* copy, const APMPBMessageInfo* source) {
  for (uint32_t slot = 0; slot < type.slotCount; ++slot) {
    const APMPBFieldFlags flags = type.flags[slot];
    const void* value = source->slots[slot];
    if (value == nullptr) continue;
    if ((flags & kAPMPBFieldRepeated) == 0) {
      if (!copyCell(copy, flags, type.slots[slot], &copy->slots[slot], value)) return false;
      continue;
    }
    const auto* from = static_cast<const APMPBRepeatedField*>(value);
    if (from->count == 0 || from->items == nullptr) continue;
    auto* to = static_cast<APMPBRepeatedField*>(copy->slots[slot]);
    to->items = static_cast<void**>(std::calloc(from->count, sizeof(void*)));
    if (to->items == nullptr) return false;
    to->count = from->count;
    to->capacity = from->count;
    for (uint32_t index = 0; index < from->count; ++index) {
      if (from->items[index] == nullptr) continue;
      if (!copyCell(copy, flags, type.slots[slot], &to->items[index], from->items[index])) return false;
    }
    to->fillIndex = to->count;
  }
  return true;
}

}  // namespace

// --- the routines ------------------------------------------------------------------

namespace {

size_t slotBlockSize(const APMPBMessageType& type) { return layoutOf(type).slotBlockSize; }

// Fills a record whose zeroed slot block (slot array, then the repeated
// records) is given.
void initWithBlock(const APMPBMessageType& type, APMPBMessageInfo* info, void* block) {
  info->name = type.name;
  info->flags = type.flags;
  info->slotCount = type.slotCount;
  info->type = &type;
  info->slots = static_cast<void**>(block);
  auto* records = reinterpret_cast<APMPBRepeatedField*>(info->slots + type.slotCount);
  for (uint32_t slot : layoutOf(type).repeatedSlots) info->slots[slot] = records++;
}

// Records made by newMessageInfo carry their slot block right behind them.
void** inlineSlots(APMPBMessageInfo* info) { return reinterpret_cast<void**>(info + 1); }

}  // namespace

bool APMPBMessageType::initMessageInfo(APMPBMessageInfo* info) const {
  if (info == nullptr) return false;
  // The slot array and the repeated records share one block, freed with the
  // slot array.
  void* block = std::calloc(1, slotBlockSize(*this));
  if (block == nullptr) return false;
  initWithBlock(*this, info, block);
  return true;
}

APMPBMessageInfo* APMPBMessageType::newMessageInfo() const {
  // The record and its slot block in one allocation.
  static_assert(sizeof(APMPBMessageInfo) % alignof(APMPBRepeatedField) == 0);
  auto* info = static_cast<APMPBMessageInfo*>(std::calloc(1, sizeof(APMPBMessageInfo) + slotBlockSize(*this)));
  if (info == nullptr) return nullptr;
  initWithBlock(*this, info, inlineSlots(info));
  return info;
}

APMPBMessageInfo* APMPBMessageType::newMessageInfoInBlock(size_t spare) const {
  static_assert(sizeof(APMPBBlock) % alignof(APMPBMessageInfo) == 0);
  const size_t head = sizeof(APMPBBlock) + sizeof(APMPBMessageInfo) + slotBlockSize(*this);
  const size_t room = (spare + 7) & ~size_t(7);
  if (room < spare || room > SIZE_MAX - head) return nullptr;
  // Only the head is zeroed here: the room is zeroed as it is handed out.
  auto* bytes = static_cast<uint8_t*>(std::malloc(head + room));
  if (bytes == nullptr) return nullptr;
  std::memset(bytes, 0, head);
  auto* block = reinterpret_cast<APMPBBlock*>(bytes);
  auto* info = reinterpret_cast<APMPBMessageInfo*>(block + 1);
  block->next = bytes + head;
  block->end = bytes + head + room;
  block->root = info;
  initWithBlock(*this, info, inlineSlots(info));
  info->block = block;
  return info;
}

APMPBMessageInfo* APMPBMessageType::newMessageInfoFor(const APMPBMessageInfo* owner) const {
  void* room = APMPBBlockAllocate(owner, sizeof(APMPBMessageInfo) + slotBlockSize(*this));
  if (room == nullptr) return newMessageInfo();
  auto* info = static_cast<APMPBMessageInfo*>(room);
  initWithBlock(*this, info, inlineSlots(info));
  info->block = owner->block;
  return info;
}

bool APMPBMessageType::deallocMessageField(APMPBMessageInfo* info, uint32_t slot) const {
  if (info == nullptr || info->slots == nullptr) return false;
  if (slot >= slotCount) {
    consoleLine(format("<ERROR> %s: Cannot deallocate field %d: Unknown field", name, static_cast<int>(slot)));
    return false;
  }
  const APMPBFieldFlags slotFlags = flags[slot];
  void*& value = info->slots[slot];
  if (slotFlags & kAPMPBFieldRepeated) {
    auto* record = static_cast<APMPBRepeatedField*>(value);
    if (record == nullptr) return true;
    if (record->items != nullptr) {
      for (uint32_t index = 0; index < record->count; ++index) {
        freeItem(info, slotFlags, slots[slot], record->items[index]);
      }
    }
    APMPBResetArray(record);
    return true;
  }
  freeItem(info, slotFlags, slots[slot], value);
  value = nullptr;
  return true;
}

bool APMPBMessageType::freeMessageInfo(APMPBMessageInfo* info) const {
  if (info == nullptr) return false;
  if (info->slots != nullptr) {
    // Every field goes, so nothing is reset on the way: empty slots and
    // empty records cost a test each.
    for (uint32_t slot = 0; slot < slotCount; ++slot) {
      void* value = info->slots[slot];
      if (value == nullptr) continue;
      const APMPBFieldFlags slotFlags = flags[slot];
      if ((slotFlags & kAPMPBFieldRepeated) == 0) {
        freeItem(info, slotFlags, slots[slot], value);
        continue;
      }
      auto* record = static_cast<APMPBRepeatedField*>(value);
      if (record->items == nullptr) continue;
      for (uint32_t index = 0; index < record->count; ++index) {
        freeItem(info, slotFlags, slots[slot], record->items[index]);
      }
      std::free(record->items);
    }
    if (info->slots != inlineSlots(info)) std::free(info->slots);
  }
  // A record in a block: the block goes with its root, an item's room stays.
  if (info->block == nullptr) {
    std::free(info);
  } else if (info->block->root == info) {
    std::free(info->block);
  }
  return true;
}

bool APMPBMessageType::copyMessageInfo(APMPBMessageInfo** destination, const APMPBMessageInfo* source) const {
  if (destination == nullptr || source == nullptr || source->type != this || source->slots == nullptr) return false;
  if (*destination != nullptr) {
    const APMPBMessageType* held = (*destination)->type ? (*destination)->type : this;
    held->freeMessageInfo(*destination);
    *destination = nullptr;
  }
  // The copy, its cells and its sub-messages in one block, in the order the
  // encoder reads them: one allocation, and the copy's bytes lie together.
  APMPBMessageInfo* copy = newMessageInfoInBlock(contentsRoomOf(*this, source));
  if (copy == nullptr) return false;
  *destination = copy;
  return copyInto(*this, copy, source);
}

bool APMPBMessageType::decode(const uint8_t* buffer, size_t length, APMPBMessageInfo* info) const {
  if (info == nullptr) {
    consoleLine(format("<ERROR> %s decoder failed: message_info is NULL", name));
    return false;
  }
  if (info->type != this || info->slots == nullptr) {
    consoleLine(format("<ERROR> %s decoder failed: Unable to set decoders", name));
    return false;
  }
  if (length > kAPMPBMaxDecodeInput) {
    consoleLine(format("<ERROR> %s decoder failed: Input too big. %zu > %zu", name, length, kAPMPBMaxDecodeInput));
    return false;
  }
  apmpb::DecodeBudget budget(name, kAPMPBMaxDecodeMemory);
  static const uint8_t kEmpty = 0;
  pb_istream_t stream = pb_istream_from_buffer(buffer != nullptr ? buffer : &kEmpty, buffer != nullptr ? length : 0);
  const bool decoded = decodeMessage(*this, &stream, info, 0);
  apmpb::flushConsoleFragment();
  return decoded;
}

namespace {

// Says why an encoding failed: a cell that cannot be encoded (measure's own
// line), or the whole over INT32_MAX.
void reportEncodingFailure(const APMPBMessageType& type, const APMPBMessageInfo* info) {
  uint64_t size = 0;
  if (measure(type, info, size) && size > uint64_t(INT32_MAX)) {
    consoleLine(format("<ERROR> %s encoder failed: message too large", type.name));
  }
}

// The encoding written back to front: its first byte (it ends at out.end),
// or NULL when it fails, after the measuring pass has run for the reason's
// line (the writer itself says nothing).
const uint8_t* encodeBack(const APMPBMessageType& type, const APMPBMessageInfo* info, BackBuffer& out) {
  if (const uint8_t* front = layoutOf(type).write(info, out.end, out)) return front;
  reportEncodingFailure(type, info);
  return nullptr;
}

}  // namespace

int32_t APMPBMessageType::encode(const APMPBMessageInfo* info, uint8_t** buffer) const {
  if (buffer == nullptr) return -1;
  *buffer = nullptr;
  BackBuffer out;
  const uint8_t* front = encodeBack(*this, info, out);
  if (front == nullptr) return -1;
  const auto size = size_t(out.end - front);
  auto* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (bytes == nullptr) return -1;
  if (size > 0) std::memcpy(bytes, front, size);
  *buffer = bytes;
  return static_cast<int32_t>(size);
}

bool APMPBMessageType::encodeInto(const APMPBMessageInfo* info, std::vector<uint8_t>& bytes) const {
  BackBuffer out;
  const uint8_t* front = encodeBack(*this, info, out);
  if (front == nullptr) return false;
  bytes.assign(front, static_cast<const uint8_t*>(out.end));
  return true;
}

bool APMPBMessageType::hasArrays() const {
  for (uint32_t slot = 0; slot < slotCount; ++slot) {
    if (flags[slot] & kAPMPBFieldRepeated) return true;
    if ((flags[slot] & kAPMPBFieldMessage) && slots[slot].messageType->hasArrays()) return true;
  }
  return false;
}

// --- the writer ------------------------------------------------------------------
//
// The same bytes as write() above: each field's tag and payload from its
// layout entry, in the order the caller gives, which place() holds to the
// layout's order. A sub-message's length goes before its fields: one byte is
// kept for it, and endMessage() makes room for a longer one.

APMPBWireWriter::APMPBWireWriter(const APMPBMessageType& type, std::vector<uint8_t>& bytes)
    : m_bytes(bytes), m_buffer(m_inline) {
  push({&type, &layoutOf(type), -1, false, 0});
}

bool APMPBWireWriter::finish() {
  m_bytes.assign(m_buffer, m_buffer + m_size);
  return m_accepted && m_depth == 1;
}

void APMPBWireWriter::push(const Frame& frame) {
  if (m_depth < kInlineFrames) {
    m_frames[m_depth] = frame;
  } else {
    m_deeperFrames.push_back(frame);
  }
  ++m_depth;
}

void APMPBWireWriter::pop() {
  if (m_depth > kInlineFrames) m_deeperFrames.pop_back();
  --m_depth;
}

inline uint8_t* APMPBWireWriter::grow(size_t count) {
  if (m_capacity - m_size < count) return growApart(count);
  uint8_t* out = m_buffer + m_size;
  m_size += count;
  return out;
}

uint8_t* APMPBWireWriter::growApart(size_t count) {
  const size_t capacity = std::max(m_capacity * 2, m_size + count);
  std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
  std::memcpy(grown.get(), m_buffer, m_size);
  m_apart = std::move(grown);
  m_buffer = m_apart.get();
  m_capacity = capacity;
  uint8_t* out = m_buffer + m_size;
  m_size += count;
  return out;
}

namespace {

[[gnu::noinline, gnu::cold]] void refuse(const APMPBMessageType& type, int32_t slot, const char* kind) {
  if (kind != nullptr) {
    apmpb::logWrongKind(type.name, slot, kind);
  } else {
    systemLog(format("<Nano/Failure> Field written out of order. Message: %s, field ID: %d", type.name, slot));
  }
}

}  // namespace

inline const void* APMPBWireWriter::place(int32_t slot, const char* kind, uint32_t wanted) {
  Frame& frame = top();
  const APMPBMessageType& type = *frame.type;
  const Layout& layout = *static_cast<const Layout*>(frame.layout);
  const APMPBFieldFlags flags = slot >= 0 && uint32_t(slot) < type.slotCount ? type.flags[slot] : 0;
  const bool repeated = (flags & kAPMPBFieldRepeated) != 0;
  // Singular fields of the kind; message slots also repeated.
  if ((flags & wanted) == 0 || (repeated && (wanted & kAPMPBFieldMessage) == 0) ||
      layout.positionOfSlot[slot] == UINT32_MAX) {
    refuse(type, slot, kind);
    m_accepted = false;
    return nullptr;
  }
  const int64_t position = layout.positionOfSlot[slot];
  if (position < frame.position || (position == frame.position && !(repeated && frame.repeated))) {
    refuse(type, slot, nullptr);
    m_accepted = false;
    return nullptr;
  }
  frame.position = position;
  frame.repeated = repeated;
  return &layout.fields[position];
}

void APMPBWireWriter::setString(int32_t slot, std::string_view text) {
  const auto* field =
      static_cast<const FieldPlace*>(place(slot, "a scalar STRING or BYTES", kAPMPBFieldString | kAPMPBFieldBytes));
  if (field == nullptr) return;
  uint8_t* out = grow(field->tagSize + varintSize(text.size()) + text.size());
  out = putVarint(putTag(out, *field), text.size());
  APMPBCopyBytes(out, text.data(), text.size());
}

void APMPBWireWriter::setInt64(int32_t slot, int64_t value) {
  const auto* field =
      static_cast<const FieldPlace*>(place(slot, "a scalar INT64", kAPMPBFieldInt64 | kAPMPBFieldUInt64));
  if (field == nullptr) return;
  APMPBValueCell cell{};
  cell.i64 = value;
  putScalar(putTag(grow(field->tagSize + scalarLength(field->encoding, cell)), *field), field->encoding, cell);
}

void APMPBWireWriter::setDouble(int32_t slot, double value) {
  const auto* field = static_cast<const FieldPlace*>(place(slot, "a scalar DOUBLE", kAPMPBFieldDouble));
  if (field == nullptr) return;
  APMPBValueCell cell{};
  cell.d = value;
  putScalar(putVarint(grow(field->tagSize + scalarLength(field->encoding, cell)), field->tagWord), field->encoding,
            cell);
}

bool APMPBWireWriter::beginMessage(int32_t slot) {
  const auto* field = static_cast<const FieldPlace*>(place(slot, "a MESSAGE", kAPMPBFieldMessage));
  if (field == nullptr) return false;
  putTag(grow(field->tagSize), *field);
  const size_t lengthAt = m_size;
  grow(1);
  push({field->messageType, &layoutOf(*field->messageType), -1, false, lengthAt});
  return true;
}

void APMPBWireWriter::endMessage() {
  if (m_depth < 2) {
    m_accepted = false;
    return;
  }
  const size_t lengthAt = top().lengthAt;
  pop();
  putLength(lengthAt);
}

void APMPBWireWriter::putLength(size_t lengthAt) {
  const size_t length = m_size - lengthAt - 1;
  const size_t extra = varintSize(length) - 1;
  if (extra > 0) {
    grow(extra);
    uint8_t* contents = m_buffer + lengthAt + 1;
    std::memmove(contents + extra, contents, length);
  }
  putVarint(m_buffer + lengthAt, length);
}

// --- resolved fields -------------------------------------------------------------
//
// The checks of place() but the order, made once; the writes are those of
// the checked calls after it.

APMPBWireWriter::Field APMPBWireWriter::resolve(const APMPBMessageType& type, int32_t slot, uint32_t wanted) {
  const APMPBFieldFlags flags = slot >= 0 && uint32_t(slot) < type.slotCount ? type.flags[slot] : 0;
  const bool repeated = (flags & kAPMPBFieldRepeated) != 0;
  const Layout& layout = layoutOf(type);
  if ((flags & wanted) == 0 || (repeated && (wanted & kAPMPBFieldMessage) == 0) ||
      layout.positionOfSlot[slot] == UINT32_MAX) {
    return {};
  }
  const FieldPlace& place = layout.fields[layout.positionOfSlot[slot]];
  Field field;
  field.m_tagWord = place.tagWord;
  field.m_tagSize = place.tagSize;
  field.m_encoding = static_cast<uint8_t>(place.encoding);
  field.m_messageType = place.messageType;
  return field;
}

APMPBWireWriter::Field APMPBWireWriter::stringField(const APMPBMessageType& type, int32_t slot) {
  return resolve(type, slot, kAPMPBFieldString | kAPMPBFieldBytes);
}

APMPBWireWriter::Field APMPBWireWriter::int64Field(const APMPBMessageType& type, int32_t slot) {
  return resolve(type, slot, kAPMPBFieldInt64 | kAPMPBFieldUInt64);
}

APMPBWireWriter::Field APMPBWireWriter::doubleField(const APMPBMessageType& type, int32_t slot) {
  return resolve(type, slot, kAPMPBFieldDouble);
}

APMPBWireWriter::Field APMPBWireWriter::messageField(const APMPBMessageType& type, int32_t slot) {
  return resolve(type, slot, kAPMPBFieldMessage);
}

namespace {

[[gnu::always_inline]] inline uint8_t* putFieldTag(uint8_t* out, uint64_t tagWord, uint8_t tagSize) {
  if (tagSize != 1) return putVarint(out, tagWord);
  *out = static_cast<uint8_t>(tagWord);
  return out + 1;
}

}  // namespace

void APMPBWireWriter::putStringApart(const Field& field, std::string_view text) {
  uint8_t* out = grow(field.m_tagSize + varintSize(text.size()) + text.size());
  out = putVarint(putFieldTag(out, field.m_tagWord, field.m_tagSize), text.size());
  APMPBCopyBytes(out, text.data(), text.size());
}

void APMPBWireWriter::putInt64Apart(const Field& field, int64_t value) {
  static_assert(kVarintEncoding == static_cast<uint8_t>(Encoding::kVarint));
  const auto encoding = static_cast<Encoding>(field.m_encoding);
  APMPBValueCell cell{};
  cell.i64 = value;
  if (encoding == Encoding::kVarint) {
    // The usual int64 field: the value's varint.
    const auto payload = static_cast<uint64_t>(value);
    putVarint(putFieldTag(grow(field.m_tagSize + varintSize(payload)), field.m_tagWord, field.m_tagSize), payload);
    return;
  }
  putScalar(putFieldTag(grow(field.m_tagSize + scalarLength(encoding, cell)), field.m_tagWord, field.m_tagSize),
            encoding, cell);
}

void APMPBWireWriter::putDouble(const Field& field, double value) {
  const auto encoding = static_cast<Encoding>(field.m_encoding);
  APMPBValueCell cell{};
  cell.d = value;
  putScalar(putVarint(grow(field.m_tagSize + scalarLength(encoding, cell)), field.m_tagWord), encoding, cell);
}

size_t APMPBWireWriter::openMessageApart(const Field& field) {
  putFieldTag(grow(field.m_tagSize), field.m_tagWord, field.m_tagSize);
  const size_t lengthAt = m_size;
  grow(1);
  return lengthAt;
}
