/*
 * Checks a property list's bytes against PlistLimits before they are parsed, returning the reason
 * for a refusal, or nothing when the list is within the limits. checkBinaryPlist checks the
 * trailer, then walks the object graph from the top object depth first on an explicit stack.
 * refsOf checks each object's offset, length and text, and each finished object records its height
 * and the objects and text bytes its tree expands to, so an object shared by many references is
 * walked once but counted at each one. checkXmlPlist only scans tags, counting array and dict
 * nesting and elements.
 */
#include "platform/storage/internal/PlistGuard.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace platform::storage_internal {

namespace {

// Big-endian, with n at most 8 at each call here: bytes 01 02 give 258.
uint64_t readBE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    v = (v << 8) | p[i];
  }
  return v;
}

}  // namespace

std::optional<std::string> checkBinaryPlist(const uint8_t* data, size_t size, const PlistLimits& limits) {
  const size_t maxDepth = limits.maxDepth;
  const uint64_t maxObjects = limits.maxObjects;
  // The data must hold at least 8 header bytes and a 32-byte trailer; only "bplist0" is compared,
  // so any digit after it passes.
  if (size < 8 + 32 || std::memcmp(data, "bplist0", 7) != 0) {
    return "not a binary property list";
  }
  const uint8_t* trailer = data + size - 32;
  // Trailer layout: byte 6 is the offset width and byte 7 the reference width, followed by the
  // 8-byte object count, the top object and the offset table's position.
  const size_t offsetSize = trailer[6];
  const size_t refSize = trailer[7];
  const uint64_t count = readBE(trailer + 8, 8);
  const uint64_t top = readBE(trailer + 16, 8);
  const uint64_t tableOffset = readBE(trailer + 24, 8);
  const uint64_t tableEnd = size - 32;
  // Widths of 1 to 8 fit readBE, and each object takes at least a byte, so count cannot exceed
  // size. The offset table must lie between header and trailer with room for count entries; this
  // is tested by division so count * offsetSize cannot overflow. For example, 20 bytes at width 2
  // hold 10 entries, so a count of 11 is refused.
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || count > size || top >= count ||
      tableOffset < 8 || tableOffset > tableEnd || (tableEnd - tableOffset) / offsetSize < count) {
    return "damaged binary property list trailer";
  }
  if (count > maxObjects) {
    return "property list holds too many objects";
  }
  // Reference list of a container object, or an empty range for scalars;
  // the bytes a string or data object holds.
  struct Refs {
    uint64_t start = 0;
    uint64_t count = 0;
    uint64_t bytes = 0;
  };
  auto refsOf = [&](uint64_t object, Refs& out) -> bool {
    uint64_t pos = readBE(data + tableOffset + object * offsetSize, offsetSize);
    // Keeps each object between the header and the offset table, so data[pos] is in bounds.
    if (pos < 8 || pos >= tableOffset) {
      return false;
    }
    uint8_t marker = data[pos];
    uint8_t kind = marker >> 4;
    const bool container = kind == 0xA || kind == 0xB || kind == 0xC || kind == 0xD;
    const bool text = kind == 0x5 || kind == 0x6;
    const bool bytes = kind == 0x4;
    if (!container && !text && !bytes) {
      out = {};
      return true;
    }
    // The low nibble holds the length; 0xF means an integer object follows whose width is 2 to the
    // power of its own low nibble. For example, marker 0x5F followed by 0x11 takes the length from
    // the next 2 bytes.
    uint64_t n = marker & 0x0F;
    ++pos;
    if (n == 0x0F) {
      if (pos >= tableOffset || (data[pos] >> 4) != 0x1) {
        return false;
      }
      size_t width = size_t{1} << (data[pos] & 0x0F);
      if (width > 8 || pos + 1 + width > tableOffset) {
        return false;
      }
      n = readBE(data + pos + 1, width);
      pos += 1 + width;
    }
    if (bytes) {
      if (n > tableOffset - pos) {
        return false;
      }
      out = Refs{0, 0, n};
      return true;
    }
    if (text) {
      // libplist's string getters abort on a string (or key) holding a NUL
      // character, and it drops unpaired UTF-16 surrogates without a word:
      // both are refused here.
      const uint64_t unit = kind == 0x6 ? 2 : 1;
      if (n > (tableOffset - pos) / unit) {
        return false;
      }
      bool highBefore = false;
      for (uint64_t i = 0; i < n; ++i) {
        const uint64_t c = readBE(data + pos + i * unit, unit);
        // A low surrogate must follow a high one and nothing else may: D83D DE00 passes, while a
        // lone DE00, or D83D followed by 0041, fails.
        const bool high = unit == 2 && c >= 0xD800 && c <= 0xDBFF;
        const bool low = unit == 2 && c >= 0xDC00 && c <= 0xDFFF;
        if (c == 0 || low != highBefore) {
          return false;
        }
        highBefore = high;
      }
      if (highBefore) {
        return false;
      }
      out = Refs{0, 0, n * unit};
      return true;
    }
    // A dictionary lists n key references followed by n value references.
    uint64_t perEntry = kind == 0xD ? 2 : 1;
    if (n > (tableOffset - pos) / refSize / perEntry) {
      return false;
    }
    out.start = pos;
    out.count = n * perEntry;
    return true;
  };

  // kActive marks the objects on the current path, so meeting one of them again means a cycle;
  // kDone objects reuse their recorded totals.
  enum : uint8_t { kUnvisited, kActive, kDone };
  std::vector<uint8_t> state(count, kUnvisited);
  std::vector<uint32_t> height(count, 0);
  // Objects of the tree below each finished object, counting every
  // reference as a copy of what it points at: an object referenced twice
  // by each level of a chain expands to 2^levels leaves when parsed.
  std::vector<uint64_t> expanded(count, 0);
  // Bytes of strings and data below each finished object, counted alike.
  std::vector<uint64_t> expandedBytes(count, 0);
  struct Frame {
    uint64_t object;
    Refs refs;
    uint64_t next;
    uint32_t height;
    uint64_t expanded;
    uint64_t bytes;
  };
  const char* const tooMany = "property list expands to too many objects";
  const char* const tooLong = "property list expands to too much text";
  std::vector<Frame> stack;
  auto push = [&](uint64_t object) -> std::optional<std::string> {
    Refs refs;
    if (!refsOf(object, refs)) {
      return "damaged binary property list object";
    }
    if (stack.size() + 1 > maxDepth) {
      return "property list nested too deeply";
    }
    state[object] = kActive;
    if (refs.bytes > limits.maxTextBytes) {
      return tooLong;
    }
    // A new frame counts its own object once, with a height of 1 and its own bytes.
    stack.push_back(Frame{object, refs, 0, 1, 1, refs.bytes});
    return std::nullopt;
  };
  if (auto e = push(top)) {
    return e;
  }
  while (!stack.empty()) {
    Frame& f = stack.back();
    // Once all references have been seen, the totals are recorded and folded into the parent,
    // whose height becomes at least this height plus 1.
    if (f.next == f.refs.count) {
      state[f.object] = kDone;
      height[f.object] = f.height;
      expanded[f.object] = f.expanded;
      expandedBytes[f.object] = f.bytes;
      uint32_t h = f.height;
      uint64_t objects = f.expanded;
      uint64_t bytes = f.bytes;
      stack.pop_back();
      if (!stack.empty()) {
        if (h + 1 > stack.back().height) {
          stack.back().height = h + 1;
        }
        if ((stack.back().expanded += objects) > maxObjects) {
          return tooMany;
        }
        if ((stack.back().bytes += bytes) > limits.maxTextBytes) {
          return tooLong;
        }
      }
      continue;
    }
    uint64_t child = readBE(data + f.refs.start + f.next * refSize, refSize);
    ++f.next;
    if (child >= count) {
      return "binary property list reference out of range";
    }
    if (state[child] == kActive) {
      return "binary property list contains a cycle";
    }
    if (state[child] == kDone) {
      // A finished child reached again at a deeper place must still fit: with maxDepth 4, a stack
      // of 3 and a child of height 2 give 5, which is refused even though the child passed where
      // it was first met.
      if (stack.size() + height[child] > maxDepth) {
        return "property list nested too deeply";
      }
      if (height[child] + 1 > f.height) {
        f.height = height[child] + 1;
      }
      // Both sides stay at most maxObjects, so the sum cannot overflow.
      if ((f.expanded += expanded[child]) > maxObjects) {
        return tooMany;
      }
      if ((f.bytes += expandedBytes[child]) > limits.maxTextBytes) {
        return tooLong;
      }
      continue;
    }
    // push_back may move the frames, so f is not used after it; the next pass takes stack.back()
    // afresh.
    if (auto e = push(child)) {
      return e;
    }
  }
  return std::nullopt;
}

std::optional<std::string> checkXmlPlist(const char* text, size_t size, const PlistLimits& limits) {
  // A tag scan, not a parser: comments, CDATA, processing instructions and declarations are
  // skipped whole, and one that is left open ends the scan.
  std::string_view s(text, size);
  size_t depth = 0;
  uint64_t objects = 0;
  size_t i = 0;
  auto skipPast = [&](std::string_view end) {
    size_t p = s.find(end, i);
    i = p == std::string_view::npos ? s.size() : p + end.size();
  };
  auto isNameEnd = [&](size_t p) {
    // Keeps "<dictionary>" or "<arrays>" from being taken for containers.
    return p >= s.size() || s[p] == '>' || s[p] == '/' || s[p] == ' ' || s[p] == '\t' || s[p] == '\r' || s[p] == '\n';
  };
  while ((i = s.find('<', i)) != std::string_view::npos) {
    std::string_view rest = s.substr(i);
    if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skipPast("]]>");
    } else if (rest.starts_with("<?")) {
      skipPast("?>");
    } else if (rest.starts_with("<!")) {
      skipPast(">");
    } else if (rest.starts_with("</")) {
      if ((rest.starts_with("</array") && isNameEnd(i + 7)) || (rest.starts_with("</dict") && isNameEnd(i + 6))) {
        if (depth > 0) {
          // Depth never goes below zero on stray closing tags.
          --depth;
        }
      }
      skipPast(">");
    } else {
      bool container =
          (rest.starts_with("<array") && isNameEnd(i + 6)) || (rest.starts_with("<dict") && isNameEnd(i + 5));
      size_t close = s.find('>', i);
      // A self-closed "<array/>" has no closing tag to lower the depth again, so it adds no depth.
      bool selfClosing = close != std::string_view::npos && close > i && s[close - 1] == '/';
      if (container && !selfClosing && ++depth > limits.maxDepth) {
        return "property list nested too deeply";
      }
      // Every element but the outer <plist> becomes one object (or a key).
      if (!(rest.starts_with("<plist") && isNameEnd(i + 6)) && ++objects > limits.maxObjects) {
        return "property list holds too many objects";
      }
      i = close == std::string_view::npos ? s.size() : close + 1;
    }
  }
  return std::nullopt;
}

}  // namespace platform::storage_internal
