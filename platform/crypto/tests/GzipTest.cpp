/*
 * Tests Gzip::compress and Gzip::inflate against raw zlib: round trips, byte-for-byte equality
 * with a freshly made deflate stream across repeated and concurrent calls, empty input,
 * zlib-wrapped input, error values for damaged input, and the output size limit. The helpers turn
 * failures into test failures with empty or zero fallbacks, so each test keeps running.
 */
#include "platform/crypto/Gzip.h"

#include "platform/crypto/RandomSource.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>

using platform::Gzip;
using Bytes = std::vector<uint8_t>;

namespace {

// Expects a present result; on failure or a missing value it gives empty bytes, so the caller
// still has something to compare.
Bytes gzip(const Bytes& data) {
  auto r = Gzip::compress(data);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.ok() && r->has_value());
  return r.ok() && r->has_value() ? **r : Bytes{};
}

// What a compressor made for this one input writes.
Bytes freshGzip(const Bytes& input) {
  z_stream stream{};
  // Window bits 15 + 16 make zlib write a gzip header and trailer. deflateBound sizes the buffer
  // so that one Z_FINISH call completes the stream.
  EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&stream, input.size()));
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // total_out is the real length, shorter than the bound.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Reads the zlib status Gzip stores in the error's userInfo; it gives 0 when the status is
// missing, which the EXPECT already flags.
int64_t zlibStatus(const platform::Error& error) {
  const auto* v = error.userInfo.find(Gzip::kStatusKey);
  EXPECT_NE(v, nullptr);
  return v ? v->longLongValue() : 0;
}

}  // namespace

TEST(GzipTest, RoundTripsAndWritesGzipMagic) {
  platform::DeterministicRandomSource random(1);
  const std::vector<Bytes> inputs = {
      Bytes{'x'}, Bytes(1 << 20, 'a'),  // compresses to far less than one chunk
      random.bytes(100000),             // incompressible, several chunks each way
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    const Bytes compressed = gzip(input);
    // 18 bytes is a 10-byte gzip header plus the 8-byte trailer, the least any gzip stream holds.
    ASSERT_GE(compressed.size(), 18u);
    EXPECT_EQ(compressed[0], 0x1f);
    EXPECT_EQ(compressed[1], 0x8b);
    auto inflated = Gzip::inflate(compressed);
    ASSERT_TRUE(inflated.ok()) << inflated.error().description();
    ASSERT_TRUE(inflated->has_value());
    EXPECT_EQ(**inflated, input);
  }
}

// The compressor is kept between calls: what it wrote before, and other
// threads compressing at the same time, must not show in the output.
TEST(GzipTest, OutputDependsOnTheInputAlone) {
  platform::DeterministicRandomSource random(2);
  const std::vector<Bytes> inputs = {random.bytes(70000), Bytes(5000, 'b'), Bytes{'x'}, random.bytes(300)};
  std::vector<Bytes> expected;
  for (const auto& input : inputs) expected.push_back(freshGzip(input));
  for (int round = 0; round < 2; ++round) {
    // There are two rounds: the second runs after the kept compressor has already handled every
    // input once.
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(gzip(inputs[i]), expected[i]) << round << " " << i;
  }

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < 40; ++i) {
        // Thread t starts at input t and steps through the inputs, so threads work on different
        // inputs at the same time. For example, at i = 0 thread 2 compresses inputs[2] while
        // thread 3 compresses inputs[3].
        const size_t which = (t + i) % inputs.size();
        auto result = Gzip::compress(inputs[which]);
        if (!result.ok() || !result->has_value() || **result != expected[which]) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(GzipTest, EmptyInputGivesNothingAndNoError) {
  auto c = Gzip::compress({});
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->has_value());
  auto i = Gzip::inflate({});
  ASSERT_TRUE(i.ok());
  EXPECT_FALSE(i->has_value());
}

TEST(GzipTest, InflatesZlibWrappedData) {
  const std::string text = "zlib wrapped, not gzip";
  Bytes out(compressBound(text.size()));
  uLongf size = out.size();
  // compress2 writes the zlib wrapper, not gzip, at level 6, so inflate has to accept both kinds
  // of header.
  ASSERT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 6), Z_OK);
  out.resize(size);
  auto r = Gzip::inflate(out);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string((*r)->begin(), (*r)->end()), text);
}

TEST(GzipTest, BadInputGivesErrorValues) {
  const Bytes input(5000, 'q');
  const Bytes compressed = gzip(input);

  {  // trailing bytes after the gzip stream
    Bytes extra = compressed;
    extra.insert(extra.end(), {1, 2, 3});
    auto r = Gzip::inflate(extra);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain, "com.zoruvu.ZULNSDataZlibErrorDomain");
    EXPECT_EQ(r.error().code, 1026);
    const auto* remaining = r.error().userInfo.find(Gzip::kRemainingBytesKey);
    ASSERT_NE(remaining, nullptr);
    EXPECT_EQ(remaining->longLongValue(), 3);
  }
  {  // truncated: zlib runs out of input (buffer error)
    // Dropping the last 6 bytes cuts into the 8-byte trailer, so zlib runs out of input before the
    // stream ends.
    auto r = Gzip::inflate(std::span(compressed).first(compressed.size() - 6));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, 1025);
    EXPECT_EQ(zlibStatus(r.error()), Z_BUF_ERROR);
  }
  {  // not compressed data at all
    const std::string text = "this is plain text, not a compressed stream";
    auto r = Gzip::inflate(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, 1025);
    EXPECT_EQ(zlibStatus(r.error()), Z_DATA_ERROR);
    EXPECT_FALSE(r.error().localizedDescription().empty());
  }
  {  // damaged trailer: the CRC check fails
    Bytes damaged = compressed;
    // size - 8 is the first byte of the CRC-32 that opens the trailer; flipping it leaves the
    // deflate data intact, so only the check fails.
    damaged[damaged.size() - 8] ^= 0xff;
    auto r = Gzip::inflate(damaged);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, 1025);
    EXPECT_EQ(zlibStatus(r.error()), Z_DATA_ERROR);
  }
}

TEST(GzipTest, InflationStopsAtTheSizeLimit) {
  const Bytes zeros(4 << 20, 0);
  const Bytes bomb = gzip(zeros);
  ASSERT_LT(bomb.size(), 10000u);

  auto limited = Gzip::inflate(bomb, 1 << 20);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().code, Gzip::kErrorOutputTooLarge);

  // A limit equal to the output size passes, so the limit is inclusive.
  auto exact = Gzip::inflate(bomb, zeros.size());
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ((*exact)->size(), zeros.size());
}
