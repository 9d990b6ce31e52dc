// APMPBMessageType: one measurement message type, its tables and its routines.
//
// Per type (static, read-only): the name (the protobuf message name), the slot
// count, one flag word and one APMPBSlot per slot (tag, schema field name,
// message type of message slots), the nanopb descriptor and the size of its generated
// structure; the types and their tables are generated from measurement.proto
// at build time (cmake/MessageSlots.cmake), as are the slot names. The
// routines are one table-driven set over the nanopb descriptor
// (pb_field_iter_begin/next), shared by all 46 types (but for the encoder's
// walk, see encode):
//
//  - initMessageInfo: name, flags, a zeroed slot array and an empty record in
//    every repeated slot; NO only for NULL.
//  - deallocMessageField: frees one field's contents (a repeated record stays,
//    emptied); an index outside the slots prints "<ERROR> NAME: Cannot
//    deallocate field N: Unknown field" and answers NO.
//  - freeMessageInfo: every field, every record, the slot array and the record
//    (what lives in a block goes with the block: see APMPBMessageInfo.h).
//  - copyMessageInfo: frees what *destination holds, stores a deep copy: the
//    record, its cells and its sub-messages in one block sized to them (see
//    APMPBMessageInfo.h; item arrays live apart).
//  - decode: one pass over the buffer into a fresh instance. Strings keep their
//    first occurrence; repeated items are appended in input order, each decoded
//    from its own sub-stream of the buffer; nesting deeper than
//    kAPMPBMaxDecodeDepth (program trees: kAPMPBMaxProgramDecodeDepth)
//    fails, and so does input over kAPMPBMaxDecodeInput bytes or a decode
//    that would hold more than kAPMPBMaxDecodeMemory (its total work is
//    bounded); a failed item fails the whole decode. Every
//    failure prints its "<ERROR> NAME decoder failed: ..." line on standard
//    output. On failure the instance keeps what was stored; the caller frees it.
//  - encode: the encoded length (buffer owned by the caller, free()), or -1.
//    The bytes are written by a walk made for each type at compile time from
//    the descriptor's field list, held against the descriptor at the first
//    use of the routines.
//
// Thread safety: the tables are immutable; an instance is used by one thread
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "measurement/messages/APMPBMessageInfo.h"
#include "measurement/messages/APMPBSlots.h"

struct APMPBSlot {
  uint32_t tag = 0;
  const char* fieldName = "";
  const APMPBMessageType* messageType = nullptr;  // message slots only
};

struct APMPBMessageType {
  const char* name;
  uint32_t slotCount;
  const APMPBFieldFlags* flags;  // slotCount words
  const APMPBSlot* slots;        // slotCount entries
  const pb_msgdesc_t* fields;    // the generated nanopb descriptor
  size_t structSize;             // sizeof the generated nanopb structure
  bool hasWrapper;               // a wrapper class exists (42 of the 46)
  uint32_t ordinal;              // position in APMPBAllMessageTypes()

  bool initMessageInfo(APMPBMessageInfo* info) const;
  bool deallocMessageField(APMPBMessageInfo* info, uint32_t slot) const;
  bool freeMessageInfo(APMPBMessageInfo* info) const;
  bool copyMessageInfo(APMPBMessageInfo** destination, const APMPBMessageInfo* source) const;
  bool decode(const uint8_t* buffer, size_t length, APMPBMessageInfo* info) const;
  int32_t encode(const APMPBMessageInfo* info, uint8_t** buffer) const;
  // The same encoding into a byte vector (resized to the length); false when
  // the encoder fails.
  bool encodeInto(const APMPBMessageInfo* info, std::vector<uint8_t>& bytes) const;

  // A zeroed record run through initMessageInfo; NULL when memory runs out.
  APMPBMessageInfo* newMessageInfo() const;
  // The same record at the start of a block with room for spare more bytes
  // of the cells and items made for it (see APMPBMessageInfo.h); freeing it
  // frees the block.
  APMPBMessageInfo* newMessageInfoInBlock(size_t spare) const;
  // A record for an item or sub-message of owner: in owner's block while
  // room lasts, else of its own.
  APMPBMessageInfo* newMessageInfoFor(const APMPBMessageInfo* owner) const;
  // Whether the type has a repeated slot, or a singular sub-message whose type
  // has one (the types that decode in two passes in the wire format's
  // reference implementation).
  bool hasArrays() const;
};

// Every type, in name order.
std::span<const APMPBMessageType* const> APMPBAllMessageTypes();
// The type of that message name, or NULL.
const APMPBMessageType* APMPBMessageTypeNamed(std::string_view name);

// The 46 types, one per message of measurement.proto: kAPMPBEvent,
// kAPMPBMeasurementBundle, ...
#define APMPB_DECLARE_MESSAGE_TYPE(Name) extern const APMPBMessageType kAPMPB##Name;
APMPB_SLOT_TABLES(APMPB_DECLARE_MESSAGE_TYPE)
#undef APMPB_DECLARE_MESSAGE_TYPE
