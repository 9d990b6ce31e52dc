/*
 * Turns Values and Archivable objects into a keyed archive: a binary property list whose top
 * dictionary holds the root-level encoded keys. m_stack holds one dictionary per object being
 * encoded, starting with the root level; encodeArchivable pushes one while the object's encodeWith
 * makes its encode calls, then pops it. Values a property list cannot hold directly (nulls, sets,
 * dictionaries, non-storable strings, objects) become dictionaries tagged with a class name under
 * kClassKey. The first failure is kept and later ones are ignored; finishEncoding reports it
 * instead of writing anything.
 */
#include "platform/storage/KeyedArchiver.h"

#include "platform/storage/PropertyList.h"
#include "platform/storage/internal/ArchiveFormat.h"

namespace platform {

using namespace storage_internal;

// The root-level dictionary stays m_stack.front(), and finishEncoding stores it under kTopKey.
KeyedArchiver::KeyedArchiver() { m_stack.emplace_back(); }

// Stored names replace className() in the class key; a second call for the same class overwrites
// the first.
void KeyedArchiver::setClassName(const std::string& storedName, const std::string& forClass) {
  m_classNames[forClass] = storedName;
}

// Only the first failure is recorded, so the error finishEncoding returns names the original cause
// rather than its consequences.
void KeyedArchiver::fail(std::string why) {
  if (!m_error) {
    m_error = Error::make(kErrorDomain, kInvalidValueError, "The archive could not be written: " + why + ".");
  }
}

Value KeyedArchiver::encodeArchivable(const Archivable& object, size_t depth) {
  // The limit counts both value nesting and objects on the stack: a value one level deep inside
  // one object counts 1 + 2 = 3 (depth 1, plus root and object entries). Self-containing values
  // stop here instead of recursing forever.
  if (depth + m_stack.size() > kMaxDepth) {
    fail("objects nested too deeply (or an object contains itself)");
    return Value();
  }
  std::string name = object.className();
  auto mapped = m_classNames.find(name);
  Dictionary dict;
  dict.set(kClassKey, Value(mapped == m_classNames.end() ? name : mapped->second));
  // The new dictionary is the last stack entry while encodeWith runs; the pop afterwards restores
  // the parent for the caller's next encode call.
  m_stack.push_back(dict);
  object.encodeWith(*this);
  m_stack.pop_back();
  return Value(dict);
}

Value KeyedArchiver::encodeValue(const Value& value, size_t depth) {
  if (depth + m_stack.size() > kMaxDepth) {
    fail("values nested too deeply (or a container contains itself)");
    return Value();
  }
  switch (value.type()) {
    case ValueType::String: {
      const std::string& text = *value.asString();
      // Text that PropertyList would refuse (a NUL or ill-formed UTF-8) is stored as bytes under
      // the string class marker instead.
      if (PropertyList::isStorableText(text)) {
        return value;
      }
      // Kept with its length: never cut at a NUL character.
      return Value::dict({{kClassKey, Value(kStringClass)}, {kBytesKey, Value::data(text.data(), text.size())}});
    }
    case ValueType::Bool:
    case ValueType::Number:
    case ValueType::Data:
    case ValueType::Date:
      return value;
    // Null gets a marker dictionary because encodeObject treats a null result as failure and
    // writes no key for it.
    case ValueType::Null:
      return Value::dict({{kClassKey, Value(kNullClass)}});
    // Arrays stay plain property-list arrays; the unarchiver recognises them by type and decodes
    // each item.
    case ValueType::Array: {
      Array out;
      for (const Value& item : Array(*value.asArray())) {
        out.append(encodeValue(item, depth + 1));
      }
      return Value(out);
    }
    // Sets and dictionaries are tagged because the unarchiver reads every dictionary as a
    // class-tagged entry; an untagged dictionary could not be told from an encoded object.
    case ValueType::Set: {
      Array out;
      for (const Value& item : Set(*value.asSet())) {
        out.append(encodeValue(item, depth + 1));
      }
      return Value::dict({{kClassKey, Value(kSetClass)}, {kItemsKey, Value(out)}});
    }
    case ValueType::Dictionary: {
      Dictionary entries;
      for (const auto& [key, item] : Dictionary(*value.asDictionary())) {
        entries.set(key, encodeValue(item, depth + 1));
      }
      return Value::dict({{kClassKey, Value(kDictionaryClass)}, {kEntriesKey, Value(entries)}});
    }
    case ValueType::Opaque: {
      // Objects keep the same depth here, since encodeArchivable's stack push already counts their
      // level.
      if (std::shared_ptr<Archivable> object = unwrap(value)) {
        return encodeArchivable(*object, depth);
      }
      fail("a " + value.typeName() + " is not archivable");
      return Value();
    }
  }
  return Value();
}

// A failed encoding returns null and leaves the key unwritten; the error waits in m_error for
// finishEncoding.
void KeyedArchiver::encodeObject(const std::string& key, const Value& value) {
  Value encoded = encodeValue(value, 0);
  if (!encoded.isNull()) {
    current().set(escapeKey(key), encoded);
  }
}

void KeyedArchiver::encodeObject(const std::string& key, const Archivable& object) {
  Value encoded = encodeArchivable(object, 0);
  if (!encoded.isNull()) {
    current().set(escapeKey(key), encoded);
  }
}

// A null pointer writes nothing, so the key reads back as missing.
void KeyedArchiver::encodeObject(const std::string& key, const std::shared_ptr<const Archivable>& object) {
  if (object) {
    encodeObject(key, *object);
  }
}

void KeyedArchiver::encodeInt32(const std::string& key, int32_t value) { current().set(escapeKey(key), Value(value)); }
void KeyedArchiver::encodeInt64(const std::string& key, int64_t value) {
  // The cast picks Value's long long constructor whatever type int64_t is on the platform.
  current().set(escapeKey(key), Value(static_cast<long long>(value)));
}
void KeyedArchiver::encodeInteger(const std::string& key, int64_t value) { encodeInt64(key, value); }
void KeyedArchiver::encodeBool(const std::string& key, bool value) { current().set(escapeKey(key), Value(value)); }
void KeyedArchiver::encodeDouble(const std::string& key, double value) { current().set(escapeKey(key), Value(value)); }

// Nothing is serialised once any encode call has failed.
Result<Bytes> KeyedArchiver::finishEncoding() {
  if (m_error) {
    return *m_error;
  }
  // The archiver name and version are what KeyedUnarchiver::forReadingFromData checks before
  // decoding.
  Value archive = Value::dict(
      {{kArchiverKey, Value(kArchiverName)}, {kVersionKey, Value(kVersion)}, {kTopKey, Value(m_stack.front())}});
  Result<Bytes> bytes = PropertyList::serialize(archive, PropertyListFormat::Binary);
  // Serialisation errors, such as too many objects, are reported again in the archive's own error
  // domain.
  if (!bytes) {
    return Error::make(kErrorDomain, kInvalidValueError,
                       "The archive could not be written: " + bytes.error().localizedDescription());
  }
  return bytes;
}

Result<Bytes> KeyedArchiver::archivedData(const Archivable& root) {
  KeyedArchiver archiver;
  archiver.encodeRootObject(root);
  return archiver.finishEncoding();
}

Result<Bytes> KeyedArchiver::archivedData(const Value& root) {
  KeyedArchiver archiver;
  archiver.encodeRootObject(root);
  return archiver.finishEncoding();
}

// Tags the opaque value with the object's class name; a null pointer becomes a null Value.
Value KeyedArchiver::wrap(std::shared_ptr<Archivable> object) {
  if (!object) {
    return Value();
  }
  std::string name = object->className();
  return Value::opaque<Archivable>(std::move(object), name);
}

std::shared_ptr<Archivable> KeyedArchiver::unwrap(const Value& value) { return value.asOpaque<Archivable>(); }

}  // namespace platform
