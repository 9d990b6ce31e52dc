// Cell operations and wire callbacks of the slot model (see
// APMPBMessageInfo.h).
#include <climits>
#include <cstdlib>
#include <cstring>

#include <pb_decode.h>

#include "measurement/messages/APMPBMessageInfo.h"
#include "measurement/messages/internal/APMPBDecodeBudget.h"
#include "measurement/messages/internal/APMPBDiagnostics.h"

using apmpb::consoleLine;

namespace {

// Creates the cell on first store with a zeroed heap allocation and reuses it afterwards; a failed
// allocation returns null, so the Store functions below skip the write and the slot stays empty.
APMPBValueCell* valueCell(void** slot) {
  if (*slot == nullptr) *slot = std::calloc(1, sizeof(APMPBValueCell));
  return static_cast<APMPBValueCell*>(*slot);
}

}  // namespace

// Frees only the pointer array, not the items it points to, and zeroes every count so the next
// APMPBAppendItem starts again at capacity 4.
void APMPBResetArray(APMPBRepeatedField* record) {
  if (record == nullptr) {
    consoleLine("<ERROR> Unable to initialize the array. Array pointer is NULL");
    return;
  }
  std::free(record->items);
  record->items = nullptr;
  record->fillIndex = 0;
  record->count = 0;
  record->capacity = 0;
}

// The cell itself is zeroed but not freed; callers that own a heap cell free it afterwards, as
// APMPBDecodeRepeatedString does.
void APMPBFreeString(APMPBBytesCell* cell) {
  if (cell == nullptr) {
    consoleLine("<ERROR> Unable to dealloc string field. String struct is NULL");
    return;
  }
  // Bytes in the cell's own room go with the cell.
  APMPBFreeBytesHeldApart(cell);
  std::memset(cell, 0, sizeof(*cell));
}

void APMPBStoreBool(void** slot, bool value) {
  if (slot == nullptr) {
    consoleLine("<ERROR> Unable to set bool. Destination pointer is NULL");
    return;
  }
  if (APMPBValueCell* cell = valueCell(slot)) cell->u64 = value ? 1 : 0;
}

void APMPBStoreUInt32(void** slot, uint32_t value) {
  if (slot == nullptr) {
    consoleLine("<ERROR> Unable to set uint32. Destination pointer is NULL");
    return;
  }
  if (APMPBValueCell* cell = valueCell(slot)) cell->u64 = value;
}

void APMPBStoreUInt64(void** slot, uint64_t value) {
  if (slot == nullptr) {
    consoleLine("<ERROR> Unable to set uint64. Destination pointer is NULL");
    return;
  }
  if (APMPBValueCell* cell = valueCell(slot)) cell->u64 = value;
}

void APMPBStoreFloat(void** slot, float value) {
  if (slot == nullptr) {
    consoleLine("<ERROR> Unable to set float. Destination pointer is NULL");
    return;
  }
  // Clearing u64 before writing f means a cell reused from an earlier wider store keeps no stale
  // value in u64.
  if (APMPBValueCell* cell = valueCell(slot)) {
    cell->u64 = 0;
    cell->f = value;
  }
}

void APMPBStoreDouble(void** slot, double value) {
  if (slot == nullptr) {
    consoleLine("<ERROR> Unable to set double. Destination pointer is NULL");
    return;
  }
  if (APMPBValueCell* cell = valueCell(slot)) cell->d = value;
}

bool APMPBStoreString(void** slot, const void* bytes, size_t length) {
  if (slot == nullptr) {
    consoleLine("<ERROR> Unable to set string. Destination array is NULL");
    return false;
  }
  // Keeps length within the uint32 length field and leaves room for the NUL, so length + 1 cannot
  // exceed UINT32_MAX.
  if (length > UINT32_MAX - 1) return false;
  // An empty slot gets a new cell with its bytes stored right behind it; a null result reports the
  // failed allocation.
  if (*slot == nullptr) {
    *slot = APMPBNewBytesCell(nullptr, bytes, length);
    return *slot != nullptr;
  }
  // The new copy is made before the old bytes are released, so a failed malloc leaves the previous
  // value untouched.
  auto* copy = static_cast<uint8_t*>(std::malloc(length + 1));
  if (copy == nullptr) return false;
  if (length > 0) std::memcpy(copy, bytes, length);
  copy[length] = 0;
  auto* cell = static_cast<APMPBBytesCell*>(*slot);
  APMPBFreeBytesHeldApart(cell);
  cell->bytes = copy;
  cell->length = static_cast<uint32_t>(length);
  return true;
}

// Bytes share the string path and so also get a trailing NUL that length does not count.
bool APMPBStoreBytes(void** slot, const void* bytes, size_t length) { return APMPBStoreString(slot, bytes, length); }

// Growth goes 0 to 4, then doubles (4 to 8 to 16), capped at UINT32_MAX; a null items array after
// APMPBResetArray also forces growth.
bool APMPBAppendItem(APMPBRepeatedField* record, void* item) {
  if (record->count == record->capacity || record->items == nullptr) {
    if (record->count == UINT32_MAX) return false;
    uint64_t wanted = record->capacity < 4 ? 4 : uint64_t(record->capacity) * 2;
    if (wanted > UINT32_MAX) wanted = UINT32_MAX;
    // A running decode holds the grown array instead of the old one.
    const size_t held = record->items != nullptr ? apmpb::allocationCost(size_t(record->capacity) * sizeof(void*)) : 0;
    // The larger size is charged before the old size is refunded, so a refused charge returns
    // false with the record and budget unchanged; e.g. growing 4 to 8 pointers on 64-bit charges
    // 64 bytes and refunds 32.
    if (!apmpb::chargeDecode(apmpb::allocationCost(size_t(wanted) * sizeof(void*)))) return false;
    apmpb::refundDecode(held);
    auto* grown = static_cast<void**>(std::realloc(record->items, size_t(wanted) * sizeof(void*)));
    if (grown == nullptr) return false;
    record->items = grown;
    record->capacity = static_cast<uint32_t>(wanted);
  }
  record->items[record->count++] = item;
  // fillIndex always mirrors count after an append.
  record->fillIndex = record->count;
  return true;
}

// --- blocks ------------------------------------------------------------------

void* APMPBBlockAllocate(const APMPBMessageInfo* owner, size_t size) {
  // Unlike the cell constructors below, this has no heap fallback: null means the owner's block
  // had no room.
  void* room = APMPBBlockRoom(owner, size);
  if (room != nullptr) std::memset(room, 0, size);
  return room;
}

// Block room is tried first and zeroed through u64; otherwise a zeroed heap cell is returned.
void* APMPBNewValueCell(const APMPBMessageInfo* owner) {
  if (void* cell = APMPBBlockRoom(owner, sizeof(APMPBValueCell))) {
    static_cast<APMPBValueCell*>(cell)->u64 = 0;
    return cell;
  }
  return std::calloc(1, sizeof(APMPBValueCell));
}

// Block room is tried before malloc; e.g. length 5 asks for sizeof(APMPBBytesCell) + 6 bytes, with
// the sixth holding the NUL.
APMPBBytesCell* APMPBNewBytesCell(const APMPBMessageInfo* owner, const void* bytes, size_t length) {
  if (length > UINT32_MAX - 1) return nullptr;
  // The cell carries its bytes right behind it: one allocation.
  const size_t size = sizeof(APMPBBytesCell) + length + 1;
  auto* cell = static_cast<APMPBBytesCell*>(APMPBBlockRoom(owner, size));
  if (cell == nullptr) cell = static_cast<APMPBBytesCell*>(std::malloc(size));
  if (cell == nullptr) return nullptr;
  cell->reserved = 0;
  cell->length = static_cast<uint32_t>(length);
  cell->bytes = APMPBCellRoom(cell);
  if (length > 0) std::memcpy(cell->bytes, bytes, length);
  cell->bytes[length] = 0;
  return cell;
}

// --- decoding ----------------------------------------------------------------

bool APMPBDecodeString(pb_istream_t* stream, void** slot) {
  // Expects a stream bounded to this field, so bytes_left is the field's length; a filled slot
  // means the value's bytes are just skipped.
  if (slot == nullptr) return false;
  // A cell that exists is a value already read: the first occurrence wins.
  if (*slot != nullptr) return pb_read(stream, nullptr, stream->bytes_left);
  const size_t length = stream->bytes_left;
  // A value over kAPMPBMaxDecodedBytes fails the decode, after charging the budget for an empty
  // cell left in the slot.
  if (length > kAPMPBMaxDecodedBytes) {
    // The empty cell stays in the slot.
    if (!apmpb::chargeDecode(apmpb::allocationCost(sizeof(APMPBBytesCell)))) return false;
    *slot = std::calloc(1, sizeof(APMPBBytesCell));
    apmpb::consoleFragment(apmpb::format("Unable to process proto stream. Buffer is too big. %zu > %d", length,
                                         static_cast<int>(kAPMPBMaxDecodedBytes)));
    return false;
  }
  // The cell and its bytes (and a NUL) in one allocation.
  const size_t size = sizeof(APMPBBytesCell) + length + 1;
  // The budget is charged before allocating; a refused charge returns false with the slot still
  // empty.
  if (!apmpb::chargeDecode(apmpb::allocationCost(size))) return false;
  auto* cell = static_cast<APMPBBytesCell*>(std::malloc(size));
  if (cell == nullptr) return false;
  cell->reserved = 0;
  cell->length = static_cast<uint32_t>(length);
  cell->bytes = APMPBCellRoom(cell);
  cell->bytes[length] = 0;
  *slot = cell;
  if (pb_read(stream, cell->bytes, length)) return true;
  // A value cut short leaves a cell without bytes.
  cell->bytes = nullptr;
  cell->length = 0;
  return false;
}

// Bytes fields decode exactly like strings, NUL included.
bool APMPBDecodeBytes(pb_istream_t* stream, void** slot) { return APMPBDecodeString(stream, slot); }

// Decodes into a local slot so a failed or unappended item can be freed here: its held bytes
// first, then the cell itself.
bool APMPBDecodeRepeatedString(pb_istream_t* stream, APMPBRepeatedField* record) {
  if (record == nullptr) return false;
  void* item = nullptr;
  // APMPBDecodeString can fail yet leave a cell in item, so item is checked rather than assumed
  // null.
  if (!APMPBDecodeString(stream, &item)) {
    if (item != nullptr) {
      APMPBFreeString(static_cast<APMPBBytesCell*>(item));
      std::free(item);
    }
    return false;
  }
  if (APMPBAppendItem(record, item)) return true;
  APMPBFreeString(static_cast<APMPBBytesCell*>(item));
  std::free(item);
  return false;
}

bool APMPBDecodeRepeatedBytes(pb_istream_t* stream, APMPBRepeatedField* record) {
  return APMPBDecodeRepeatedString(stream, record);
}

// Each varint becomes its own heap value cell appended as a pointer.
bool APMPBDecodeRepeatedVarint(pb_istream_t* stream, APMPBRepeatedField* record) {
  if (record == nullptr) return false;
  uint64_t value = 0;
  if (!pb_decode_varint(stream, &value)) return false;
  // The cell's cost is charged before APMPBStoreUInt64 allocates it.
  if (!apmpb::chargeDecode(apmpb::allocationCost(sizeof(APMPBValueCell)))) return false;
  void* item = nullptr;
  APMPBStoreUInt64(&item, value);
  // A null item means the cell allocation failed inside APMPBStoreUInt64, which returns nothing to
  // report it.
  if (item == nullptr) return false;
  if (APMPBAppendItem(record, item)) return true;
  std::free(item);
  return false;
}
