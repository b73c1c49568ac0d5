#include "app/relay_body.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/base64.h"

namespace app::relay {

Base64Writer::Base64Writer() : stage_(std::make_unique<unsigned char[]>(kStage)) {}
Base64Writer::~Base64Writer() = default;

void Base64Writer::expect(std::size_t bytes) { out_.reserve(vk::base64_size(bytes) + kJsonRoom); }

void Base64Writer::write(const char* data, std::size_t n) {
  while (n > 0) {
    std::size_t take = std::min(n, kStage - staged_);
    std::memcpy(stage_.get() + staged_, data, take);
    staged_ += take;
    data += take;
    n -= take;
    if (staged_ == kStage) encode_staged();
  }
}

void Base64Writer::encode_staged() {
  vk::base64_append(out_, stage_.get(), staged_);
  staged_ = 0;
}

std::string Base64Writer::finish() {
  if (staged_ > 0) encode_staged();
  return std::move(out_);
}

struct BodySink::Inflater {
  z_stream z{};
  gz_header header{};  // header.done is 1 once the current member's header is read
  bool ok = false;
  bool started = false;     // some compressed bytes have arrived
  bool member_end = false;  // the last byte seen closed a gzip member
  int members = 0;          // complete members so far
  Inflater() {
    ok = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK && inflateGetHeader(&z, &header) == Z_OK;
  }
  ~Inflater() {
    if (ok) inflateEnd(&z);
  }
  void next_member() {
    inflateReset(&z);
    header = gz_header{};
    inflateGetHeader(&z, &header);
    member_end = false;
  }
};

BodySink::BodySink(bool gzip, std::size_t limit, std::optional<std::size_t> size_hint)
    : limit_(limit), read_limit_(gzip ? limit + limit / 1024 : limit) {
  if (gzip) gz_ = std::make_unique<Inflater>();
  encoder_.expect(gz_ || !size_hint ? 0 : std::min(*size_hint, limit));
}

BodySink::~BodySink() = default;

bool BodySink::keep(const char* data, std::size_t n) {
  std::size_t take = std::min(n, limit_ - size_);
  encoder_.write(data, take);
  size_ += take;
  if (size_ == limit_) full_ = true;
  return !full_;
}

bool BodySink::write(const char* data, std::size_t n) {
  if (ended() || error_) return false;
  if (!gz_) return keep(data, n);
  std::size_t take = std::min(n, read_limit_ - read_);
  read_ += take;
  if (!inflate_some(data, take)) return false;
  if (read_ == read_limit_) ended_ = true;
  return !ended_;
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
      gz_->next_member();
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_DATA_ERROR && gz_->members > 0 && gz_->header.done != 1) {
      ended_ = true;  // not another member: the body ends with the one before
      return false;
    }
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      error_ = std::string("invalid gzip stream: ") + (z.msg ? z.msg : "corrupt data");
      return false;
    }
    if (!keep(chunk, sizeof chunk - z.avail_out)) return false;
    if (rc == Z_STREAM_END) {
      ++gz_->members;
      gz_->member_end = true;
      continue;
    }
    // Done once all input is used and the decoder had no more output to give.
    if (rc == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  return true;
}

bool BodySink::finish() {
  // The start of something after the last member that ends before its header does is
  // ignored like any other trailing bytes.
  bool cut_short =
      gz_ && gz_->started && !gz_->member_end && (gz_->members == 0 || gz_->header.done == 1);
  if (!ended() && !error_ && cut_short) error_ = "unexpected end of gzip stream";
  return !error_;
}

}  // namespace app::relay
