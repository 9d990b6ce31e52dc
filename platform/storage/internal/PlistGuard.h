// Structural checks run before bytes are handed to libplist, whose parsers
// recurse once per nesting level and would overflow the stack on deeply
// nested (or, for binary, cyclic) input, whose string getters abort on a
// string holding a NUL character, which drops unpaired UTF-16 surrogates and
// which copies an object once per reference to it (so a few bytes of shared
// references can expand to millions of objects). Bounds, reference ranges,
// cycles, nesting depth, the expanded object count and the characters of
// strings are checked without recursion, and so is what the tree will hold
// (objects and bytes of text), so that a few megabytes of empty items or
// shared references cannot make a parse take the process's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::storage_internal {

// What one parse may build: nesting, objects (keys included) and bytes of
// strings and data, every reference of a binary list counted as a copy of
// what it points at.
struct PlistLimits {
  size_t maxDepth = 0;
  uint64_t maxObjects = 0;
  uint64_t maxTextBytes = 0;
};

// Empty when the binary plist is safe to parse within `limits`, else the
// reason. A list whose object table alone holds more than maxObjects objects
// is refused before anything else is looked at.
std::optional<std::string> checkBinaryPlist(const uint8_t* data, size_t size, const PlistLimits& limits);
// Empty when the XML text nests arrays and dictionaries at most maxDepth deep
// and holds at most maxObjects elements (keys included); its strings and data
// are bounded by its own size.
std::optional<std::string> checkXmlPlist(const char* text, size_t size, const PlistLimits& limits);

}  // namespace platform::storage_internal
