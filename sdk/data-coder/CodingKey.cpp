/*
 * Builds the coder's own keys, each tagged with kCoderTypeName. Also formats keys and coding paths
 * for error texts, names the kinds of decoding error, and reduces a mangled C++ type name to its
 * unqualified form for TypeName. The integer and index keys carry both a text and the integer.
 */
#include "sdk/data-coder/CodingKey.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "sdk/data-coder/CodingError.h"
#include "sdk/data-coder/CodingTraits.h"

namespace coding {

CodingKey CodingKey::json(std::string name) { return CodingKey(std::move(name), std::nullopt, kCoderTypeName); }

CodingKey CodingKey::json(int64_t integer) { return CodingKey(std::to_string(integer), integer, kCoderTypeName); }

CodingKey CodingKey::index(int64_t position) {
  // Example: index(2) has the text "Index 2" and the integer value 2.
  return CodingKey("Index " + std::to_string(position), position, kCoderTypeName);
}

CodingKey CodingKey::super() { return CodingKey("super", std::nullopt, kCoderTypeName); }

std::string CodingKey::description() const {
  // Example: index(2).description() is _JSONKey(stringValue: "Index 2", intValue: 2), and a key
  // without an integer shows nil.
  return typeName + "(stringValue: \"" + stringValue +
         "\", intValue: " + (intValue ? std::to_string(*intValue) : std::string("nil")) + ")";
}

std::string describePath(const CodingPath& path) {
  std::string text = "[";
  // Example: the keys "a" and "Index 0" give "[a, Index 0]", and an empty path gives "[]".
  for (size_t index = 0; index < path.size(); ++index) {
    if (index > 0) text += ", ";
    text += path[index].stringValue;
  }
  return text + "]";
}

std::string DecodingError::kindName() const {
  switch (m_kind) {
    case Kind::TypeMismatch:
      return "typeMismatch";
    case Kind::ValueNotFound:
      return "valueNotFound";
    case Kind::KeyNotFound:
      return "keyNotFound";
    case Kind::DataCorrupted:
      return "dataCorrupted";
  }
  // Reached only for a value outside the enumerators. It yields an empty name.
  return {};
}

namespace detail {

std::string unqualifiedName(const char* mangled) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, which std::free releases. On failure, status is
  // nonzero and the mangled text is used as it stands.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Drop the namespaces of the outermost name (not inside template arguments).
  int depth = 0;
  size_t start = 0;
  // The loop stops one character early because it reads index + 1. Example: "ns::Box<ns::Item>"
  // sets start to 4 and yields "Box<ns::Item>", because the "::" inside the angle brackets is at
  // depth 1.
  for (size_t index = 0; index + 1 < name.size(); ++index) {
    const char c = name[index];
    if (c == '<' || c == '(') ++depth;
    if (c == '>' || c == ')') --depth;
    if (depth == 0 && c == ':' && name[index + 1] == ':') start = index + 2;
  }
  return name.substr(start);
}

}  // namespace detail

}  // namespace coding
