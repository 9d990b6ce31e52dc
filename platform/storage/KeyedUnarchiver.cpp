/*
 * Reads the keyed archives that KeyedArchiver writes back into Values and Archivable objects.
 * forReadingFromData checks the property list's archiver name, version and top dictionary, which
 * becomes the only entry of m_stack. Each key lookup reads from the last entry, and decoding an
 * object pushes its dictionary while its registered factory reads its fields, then pops it.
 * decodeValue tells plain values by their property-list type and everything else by the class name
 * in a tagged dictionary. That name is first renamed through setClass, then checked against the
 * caller's allowed classes or, without a list, against the built-in and registered ones. The first
 * error sticks: later decodes return it, and a factory's result is discarded if an error arose
 * inside it.
 */
#include "platform/storage/KeyedUnarchiver.h"

#include <algorithm>

#include "platform/storage/ArchiveClassRegistry.h"
#include "platform/storage/KeyedArchiver.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/internal/ArchiveFormat.h"

namespace platform {

using namespace storage_internal;

namespace {

// Formats names for error messages: {"A", "B"} gives "{A, B}", and an empty list gives "{}".
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    out += (out.empty() ? "" : ", ") + n;
  }
  return "{" + out + "}";
}

// The class name of a plain stored value; empty for objects.
std::string plainClass(const Value& raw) {
  // Dictionaries fall to the default along with sets, nulls and opaque values, because in an
  // archive every dictionary is a class-tagged entry. Bools and numbers share the number class.
  switch (raw.type()) {
    case ValueType::String:
      return KeyedArchiver::kStringClass;
    case ValueType::Bool:
    case ValueType::Number:
      return KeyedArchiver::kNumberClass;
    case ValueType::Data:
      return KeyedArchiver::kDataClass;
    case ValueType::Date:
      return KeyedArchiver::kDateClass;
    case ValueType::Array:
      return KeyedArchiver::kArrayClass;
    default:
      return {};
  }
}

// Without an allow list, these built-in names are accepted alongside registered classes.
bool isPlainClassName(const std::string& name) {
  return name == KeyedArchiver::kStringClass || name == KeyedArchiver::kNumberClass ||
         name == KeyedArchiver::kDataClass || name == KeyedArchiver::kDateClass || name == KeyedArchiver::kArrayClass ||
         name == KeyedArchiver::kDictionaryClass || name == KeyedArchiver::kSetClass ||
         name == KeyedArchiver::kNullClass;
}

}  // namespace

// The archive's top dictionary is the only stack entry, so root-level keys are read from it.
KeyedUnarchiver::KeyedUnarchiver(Dictionary top) { m_stack.push_back(std::move(top)); }

Error KeyedUnarchiver::makeError(const std::string& description) {
  return Error::make(kErrorDomain, kReadCorruptError, "The data couldn’t be read: " + description + ".");
}

// Returns the stored error, which is the first one recorded and not necessarily the argument.
Error KeyedUnarchiver::failWithError(Error error) {
  if (!m_error) {
    m_error = std::move(error);
  }
  return *m_error;
}

Result<std::unique_ptr<KeyedUnarchiver>> KeyedUnarchiver::forReadingFromData(const Bytes& data) {
  Result<Value> root = PropertyList::parse(data);
  if (!root) {
    return makeError("not an archive (" + root.error().localizedDescription() + ")");
  }
  const Value& archive = root.value();
  // The name and top dictionary are checked before the version, so an unrelated property list is
  // reported as not an archive rather than as a version mismatch.
  if (archive[kArchiverKey].asString() == nullptr || *archive[kArchiverKey].asString() != kArchiverName ||
      !archive[kTopKey].isDictionary()) {
    return makeError("not an archive of this format");
  }
  if (archive[kVersionKey].integerValue() != kVersion) {
    return makeError("unsupported archive version " + archive[kVersionKey].stringValue());
  }
  return std::make_unique<KeyedUnarchiver>(*archive[kTopKey].asDictionary());
}

Result<Value> KeyedUnarchiver::unarchivedObject(const std::vector<std::string>& allowedClasses, const Bytes& data) {
  auto unarchiver = forReadingFromData(data);
  if (!unarchiver) {
    return unarchiver.error();
  }
  return unarchiver.value()->decodeTopLevelObject(allowedClasses);
}

// The mapping is applied to stored class names before both the allow check and the registry
// lookup.
void KeyedUnarchiver::setClass(const std::string& className, const std::string& forStoredName) {
  m_classForName[forStoredName] = className;
}

// Keys are escaped the same way the archiver escapes them, and are read only from the dictionary
// of the object being decoded.
const Value* KeyedUnarchiver::raw(const std::string& key) const { return m_stack.back().find(escapeKey(key)); }

bool KeyedUnarchiver::containsValueForKey(const std::string& key) const { return raw(key) != nullptr; }

// Missing or non-numeric entries read as zero, and no error is recorded; the other scalar decoders
// behave the same way.
int32_t KeyedUnarchiver::decodeInt32(const std::string& key) const {
  const Value* v = raw(key);
  return v != nullptr && v->isNumeric() ? v->numberAs<int32_t>() : 0;
}

int64_t KeyedUnarchiver::decodeInt64(const std::string& key) const {
  const Value* v = raw(key);
  return v != nullptr && v->isNumeric() ? v->numberAs<int64_t>() : 0;
}

// A missing or non-numeric entry reads as false.
bool KeyedUnarchiver::decodeBool(const std::string& key) const {
  const Value* v = raw(key);
  return v != nullptr && v->isNumeric() && v->boolValue();
}

double KeyedUnarchiver::decodeDouble(const std::string& key) const {
  const Value* v = raw(key);
  return v != nullptr && v->isNumeric() ? v->doubleValue() : 0;
}

bool KeyedUnarchiver::allowed(const std::string& className, const std::vector<std::string>* allowedClasses) const {
  // With no list, any built-in class or any class with a registered factory passes; with a list,
  // only listed names pass, so plain values such as strings need their class names listed too.
  if (allowedClasses == nullptr) {
    return isPlainClassName(className) || static_cast<bool>(ArchiveClassRegistry::factory(className));
  }
  return std::find(allowedClasses->begin(), allowedClasses->end(), className) != allowedClasses->end();
}

Result<Value> KeyedUnarchiver::decodeValue(const Value& stored, const std::string& key,
                                           const std::vector<std::string>* allowedClasses, size_t depth) {
  // Same limit as the archiver uses: value depth plus the objects on the stack.
  if (depth + m_stack.size() > KeyedArchiver::kMaxDepth) {
    return failWithError(makeError("objects nested too deeply"));
  }
  auto unexpected = [&](const std::string& className) {
    // The message lists the caller's classes, or "{registered classes}" when decoding without a
    // list.
    std::string list = allowedClasses != nullptr ? joinNames(*allowedClasses) : std::string("{registered classes}");
    return failWithError(makeError("value for key '" + key + "' was of unexpected class '" + className +
                                   "'. Allowed classes are '" + list + "'"));
  };
  std::string plain = plainClass(stored);
  // Plain values need only the allow check; arrays then decode each item with the same key and
  // list, and the first failing item ends the whole decode.
  if (!plain.empty()) {
    if (!allowed(plain, allowedClasses)) {
      return unexpected(plain);
    }
    if (!stored.isArray()) {
      return stored;
    }
    Array out;
    for (const Value& item : Array(*stored.asArray())) {
      Result<Value> decoded = decodeValue(item, key, allowedClasses, depth + 1);
      if (!decoded) {
        return decoded;
      }
      out.append(std::move(decoded.value()));
    }
    return Value(out);
  }
  // Anything else must be a dictionary with a string class tag; without one the entry is damaged.
  const std::string* storedClass = stored.isDictionary() ? stored[kClassKey].asString() : nullptr;
  if (storedClass == nullptr) {
    return failWithError(makeError("value for key '" + key + "' is damaged"));
  }
  auto mapped = m_classForName.find(*storedClass);
  // For example, after setClass("Note", "OldNote") a stored "OldNote" is checked and built as
  // "Note".
  const std::string className = mapped == m_classForName.end() ? *storedClass : mapped->second;
  if (!allowed(className, allowedClasses)) {
    return unexpected(className);
  }
  if (className == KeyedArchiver::kNullClass) {
    return Value();
  }
  // Strings reach this path only when they were stored as bytes; the text is rebuilt whole from
  // them, NULs included.
  if (className == KeyedArchiver::kStringClass) {
    const Bytes* bytes = stored[kBytesKey].asData();
    if (bytes == nullptr) {
      return failWithError(makeError("value for key '" + key + "' is damaged"));
    }
    return Value(std::string(bytes->begin(), bytes->end()));
  }
  // A set's items form an array and a dictionary's entries form a dictionary; each member decodes
  // with the same key and allow list.
  if (className == KeyedArchiver::kSetClass || className == KeyedArchiver::kDictionaryClass) {
    bool isSet = className == KeyedArchiver::kSetClass;
    const Value& body = stored[isSet ? kItemsKey : kEntriesKey];
    if (isSet ? !body.isArray() : !body.isDictionary()) {
      return failWithError(makeError("value for key '" + key + "' is damaged"));
    }
    if (isSet) {
      Set out;
      for (const Value& item : Array(*body.asArray())) {
        Result<Value> decoded = decodeValue(item, key, allowedClasses, depth + 1);
        if (!decoded) {
          return decoded;
        }
        out.insert(std::move(decoded.value()));
      }
      return Value(out);
    }
    Dictionary out;
    for (const auto& [entryKey, item] : Dictionary(*body.asDictionary())) {
      Result<Value> decoded = decodeValue(item, key, allowedClasses, depth + 1);
      if (!decoded) {
        return decoded;
      }
      out.set(entryKey, std::move(decoded.value()));
    }
    return Value(out);
  }
  // An allowed name still fails here unless a factory is registered for it, so a caller's list
  // cannot bring in unregistered classes.
  ArchivableFactory factory = ArchiveClassRegistry::factory(className);
  if (!factory) {
    return failWithError(makeError("cannot decode object of class '" + className + "' for key '" + key +
                                   "': no such class is registered"));
  }
  // The object's dictionary becomes the stack top while the factory runs, so its decode calls read
  // its own fields; it is popped whether the factory returns or throws.
  m_stack.push_back(*stored.asDictionary());
  std::shared_ptr<Archivable> object;
  try {
    // An exception from the factory counts as an invalid object.
    object = factory(*this);
  } catch (...) {
    object = nullptr;
  }
  m_stack.pop_back();
  // An error recorded during the factory's own decodes wins over whatever the factory returned.
  if (m_error) {
    return *m_error;
  }
  if (!object) {
    return failWithError(makeError("the object of class '" + className + "' for key '" + key + "' is invalid"));
  }
  return KeyedArchiver::wrap(std::move(object));
}

// After any failure, every decode returns that first error. A missing key gives null without an
// error.
Result<Value> KeyedUnarchiver::decodeObject(const std::string& key, const std::vector<std::string>& allowedClasses) {
  if (m_error) {
    return *m_error;
  }
  const Value* stored = raw(key);
  if (stored == nullptr) {
    return Value();
  }
  return decodeValue(*stored, key, &allowedClasses, 0);
}

// Without an allow list, built-in and registered classes are accepted.
Result<Value> KeyedUnarchiver::decodeObject(const std::string& key) {
  if (m_error) {
    return *m_error;
  }
  const Value* stored = raw(key);
  if (stored == nullptr) {
    return Value();
  }
  return decodeValue(*stored, key, nullptr, 0);
}

Result<Value> KeyedUnarchiver::decodeTopLevelObject(const std::vector<std::string>& allowedClasses) {
  Result<Value> root = decodeObject(KeyedArchiver::kRootKey, allowedClasses);
  // A missing root key is an error, but a stored null root (the archiver's null marker) is present
  // and decodes to null.
  if (root && root->isNull() && !containsValueForKey(KeyedArchiver::kRootKey)) {
    return failWithError(makeError("the archive has no root object"));
  }
  return root;
}

std::shared_ptr<Archivable> KeyedUnarchiver::unwrapObject(const Value& value) { return KeyedArchiver::unwrap(value); }

}  // namespace platform
