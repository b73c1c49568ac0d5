#include "app/relay_body.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace app::relay {

void BlockBuffer::append(const char* data, std::size_t n) {
  while (n > 0) {
    std::size_t used = size_ % kBlockSize;
    if (used == 0 && size_ / kBlockSize == blocks_.size())
      blocks_.push_back(std::make_unique<char[]>(kBlockSize));
    std::size_t take = std::min(n, kBlockSize - used);
    std::memcpy(blocks_[size_ / kBlockSize].get() + used, data, take);
    size_ += take;
    data += take;
    n -= take;
  }
}

std::string BlockBuffer::base64() const {
  std::string out;
  // EVP_EncodeBlock writes a terminating NUL after the text.
  out.resize((size_ + 2) / 3 * 4 + 1);
  std::size_t written = 0;
  for (std::size_t i = 0; i * kBlockSize < size_; ++i) {
    std::size_t n = std::min(kBlockSize, size_ - i * kBlockSize);
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + written),
        reinterpret_cast<const unsigned char*>(blocks_[i].get()), static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::string BlockBuffer::bytes() const {
  std::string out;
  out.reserve(size_);
  for (std::size_t i = 0; i * kBlockSize < size_; ++i)
    out.append(blocks_[i].get(), std::min(kBlockSize, size_ - i * kBlockSize));
  return out;
}

std::string base64_encode(std::string_view bytes) {
  BlockBuffer b;
  b.append(bytes.data(), bytes.size());
  return b.base64();
}

struct BodySink::Inflater {
  z_stream z{};
  bool ok = false;
  bool started = false;     // some compressed bytes have arrived
  bool member_end = false;  // the last byte seen closed a gzip member
  Inflater() { ok = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok) inflateEnd(&z);
  }
};

BodySink::BodySink(bool gzip, std::size_t limit) : limit_(limit) {
  if (gzip) gz_ = std::make_unique<Inflater>();
}

BodySink::~BodySink() = default;

bool BodySink::keep(const char* data, std::size_t n) {
  std::size_t take = std::min(n, limit_ - out_.size());
  out_.append(data, take);
  if (out_.size() == limit_) full_ = true;
  return !full_;
}

bool BodySink::write(const char* data, std::size_t n) {
  if (full_ || error_) return false;
  if (!gz_) return keep(data, n);
  return inflate_some(data, n);
}

bool BodySink::inflate_some(const char* data, std::size_t n) {
  if (!gz_->ok) {
    error_ = "gzip decoder could not be created";
    return false;
  }
  if (n == 0) return true;
  gz_->started = true;
  z_stream& z = gz_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(n);
  char chunk[64 * 1024];
  for (;;) {
    if (gz_->member_end) {
      if (z.avail_in == 0) break;
      // A further member directly after the end of one is part of the same body.
      inflateReset(&z);
      gz_->member_end = false;
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      error_ = std::string("invalid gzip stream: ") + (z.msg ? z.msg : "corrupt data");
      return false;
    }
    if (!keep(chunk, sizeof chunk - z.avail_out)) return false;
    if (rc == Z_STREAM_END) {
      gz_->member_end = true;
      continue;
    }
    // Done once all input is used and the decoder had no more output to give.
    if (rc == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  return true;
}

bool BodySink::finish() {
  if (gz_ && !full_ && !error_ && gz_->started && !gz_->member_end)
    error_ = "unexpected end of gzip stream";
  return !error_;
}

}  // namespace app::relay
