// The reply body on its way into the relay response: collected up to the body limit,
// gzip-decoded when the reply says so, and encoded in standard padded Base64.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::relay {

inline constexpr std::size_t kBodyLimit = 67'108'864;

// Bytes in fixed blocks, so that a growing body never needs a second, doubled copy of
// itself. The block size is a multiple of 3, which lets each block be encoded on its own.
class BlockBuffer {
 public:
  static constexpr std::size_t kBlockSize = 3 * 1024 * 1024;
  void append(const char* data, std::size_t n);
  std::size_t size() const { return size_; }
  // Standard alphabet, "=" padding, no line breaks.
  std::string base64() const;
  std::string bytes() const;

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t size_ = 0;
};

std::string base64_encode(std::string_view bytes);

// Receives the body as the transport delivers it. `write` returns false when reading
// should stop: either the limit is reached (not an error) or the gzip stream is corrupt
// (then error() holds the text).
class BodySink {
 public:
  explicit BodySink(bool gzip, std::size_t limit = kBodyLimit);
  ~BodySink();
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  bool write(const char* data, std::size_t n);
  // Called once the transport has delivered everything; a gzip stream cut short fails.
  bool finish();

  bool limit_reached() const { return full_; }
  const std::optional<std::string>& error() const { return error_; }
  const BlockBuffer& buffer() const { return out_; }

 private:
  bool keep(const char* data, std::size_t n);
  bool inflate_some(const char* data, std::size_t n);

  struct Inflater;
  std::unique_ptr<Inflater> gz_;
  BlockBuffer out_;
  std::size_t limit_;
  bool full_ = false;
  std::optional<std::string> error_;
};

}  // namespace app::relay
