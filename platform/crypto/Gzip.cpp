#include "platform/crypto/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

constexpr size_t kChunk = 16 * 1024;
constexpr uint64_t kMaxInput = uint64_t(1) << 32;

Error zlibError(int status, const char* message) {
  Error error(Gzip::kErrorDomain, Gzip::kErrorZlib);
  error.setUserInfo(Gzip::kStatusKey, Value(status));
  if (message && *message) error.setUserInfo(Error::kLocalizedDescriptionKey, Value(message));
  return error;
}

int initDeflate(z_stream* stream) {
  return deflateInit2(stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
}

// One compressor kept from call to call. Making one allocates about 256 KiB
// of state; giving that back after every call let the allocator return the
// top of the heap to the system and fault it in again on the next call,
// which cost more than the compression of a small payload. deflateReset
// makes it a fresh compressor again (the same bytes come out). A call that
// finds it busy on another thread makes one of its own.
struct KeptCompressor {
  std::mutex mutex;
  z_stream stream{};
  bool ready = false;
};

KeptCompressor& keptCompressor() {
  static KeptCompressor* kept = new KeptCompressor;  // never destroyed: no call can outlive it
  return *kept;
}

// The compressor for one call: the kept one when it is free, else its own.
class Compressor {
 public:
  Compressor() : m_lock(keptCompressor().mutex, std::try_to_lock) {
    KeptCompressor& kept = keptCompressor();
    if (m_lock.owns_lock()) {
      if (kept.ready && deflateReset(&kept.stream) != Z_OK) {
        deflateEnd(&kept.stream);
        kept.ready = false;
      }
      if (!kept.ready) {
        kept.stream = z_stream{};
        kept.ready = initDeflate(&kept.stream) == Z_OK;
      }
      if (kept.ready) {
        m_stream = &kept.stream;
        return;
      }
      m_lock.unlock();
    }
    m_status = initDeflate(&m_own);
    if (m_status == Z_OK) m_stream = &m_own;
  }
  ~Compressor() {
    if (m_stream == &m_own) deflateEnd(&m_own);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Null when no compressor could be made (status() tells why).
  z_stream* stream() { return m_stream; }
  int status() const { return m_status; }

 private:
  std::unique_lock<std::mutex> m_lock;
  z_stream m_own{};
  z_stream* m_stream = nullptr;
  int m_status = Z_OK;
};

}  // namespace

Gzip::Output Gzip::compress(std::span<const uint8_t> data) {
  if (data.empty()) return std::optional<std::vector<uint8_t>>();
  if (uint64_t(data.size()) >= kMaxInput) return Error(kErrorDomain, kErrorInputTooLarge);

  Compressor compressor;
  if (!compressor.stream()) return zlibError(compressor.status(), nullptr);
  z_stream& stream = *compressor.stream();
  int status = Z_OK;

  std::vector<uint8_t> out;
  out.reserve(data.size() / 4 + 32);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  uint8_t chunk[kChunk];
  do {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    status = deflate(&stream, Z_FINISH);
    if (status != Z_OK && status != Z_STREAM_END) return zlibError(status, nullptr);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
  } while (status == Z_OK);

  if (stream.avail_in != 0) {
    // Z_FINISH only reports the stream end once all input is consumed.
    std::fprintf(stderr, "Should have finished deflating without using all input, %u bytes left\n", stream.avail_in);
    std::abort();
  }
  return std::optional<std::vector<uint8_t>>(std::move(out));
}

Gzip::Output Gzip::inflate(std::span<const uint8_t> data, size_t maxOutputSize) {
  if (data.empty() || uint64_t(data.size()) >= kMaxInput) return std::optional<std::vector<uint8_t>>();

  z_stream stream{};
  int status = inflateInit2(&stream, 15 + 32);
  if (status != Z_OK) return zlibError(status, nullptr);

  std::vector<uint8_t> out;
  out.reserve(std::min<size_t>(data.size() * 4, maxOutputSize));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  uint8_t chunk[kChunk];
  do {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    status = ::inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) {
      Error error = zlibError(status, stream.msg);
      inflateEnd(&stream);
      return error;
    }
    const size_t produced = sizeof chunk - stream.avail_out;
    if (out.size() + produced > maxOutputSize) {
      inflateEnd(&stream);
      return Error::make(kErrorDomain, kErrorOutputTooLarge, "Inflated data exceeds the size limit");
    }
    out.insert(out.end(), chunk, chunk + produced);
  } while (status == Z_OK);

  const uInt remaining = stream.avail_in;
  inflateEnd(&stream);
  if (remaining != 0) {
    Error error(kErrorDomain, kErrorTrailingBytes);
    error.setUserInfo(kRemainingBytesKey, Value(static_cast<unsigned int>(remaining)));
    return error;
  }
  return std::optional<std::vector<uint8_t>>(std::move(out));
}

}  // namespace platform
