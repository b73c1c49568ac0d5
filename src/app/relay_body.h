// The reply body on its way into the relay response: gzip-decoded when the reply says so,
// cut at the body limit, and encoded in standard padded Base64 as it arrives, so that the
// raw bytes are never held whole beside their Base64 text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace app::relay {

inline constexpr std::size_t kBodyLimit = 67'108'864;

// Room left in front of the Base64 text, so that the answer's JSON can be built around it
// in place instead of in a second copy.
inline constexpr std::size_t kJsonRoom = 64 * 1024;

// Encodes a byte stream piece by piece into one growing text.
class Base64Writer {
 public:
  Base64Writer();
  ~Base64Writer();
  // Reserves the text for `bytes` input bytes (plus kJsonRoom).
  void expect(std::size_t bytes);
  void write(const char* data, std::size_t n);
  std::string finish();

 private:
  void encode_staged();
  static constexpr std::size_t kStage = 48 * 1024;  // a multiple of 3
  std::unique_ptr<unsigned char[]> stage_;
  std::size_t staged_ = 0;
  std::string out_;
};

// Receives the body as the transport delivers it. `write` returns false when reading
// should stop: either the body has ended early without an error (the limit is reached, or
// what follows the last gzip member is not one) or the gzip stream is corrupt (then
// error() holds the text).
//
// Gzip: members that follow one another are decoded as one body. Bytes after a complete
// member that do not begin another member are ignored, as browsers ignore what follows
// the member they decode. The compressed stream is read at most to the limit plus 1/1024,
// which covers deflate's worst growth of incompressible data (about 1/4096), so that a
// stream that yields little or nothing cannot be read without end.
class BodySink {
 public:
  // `size_hint` is the announced length of an unencoded body, when there is one.
  explicit BodySink(bool gzip, std::size_t limit = kBodyLimit,
                    std::optional<std::size_t> size_hint = {});
  ~BodySink();
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  bool write(const char* data, std::size_t n);
  // Called once the transport has delivered everything; a gzip stream cut short fails.
  bool finish();

  bool limit_reached() const { return full_; }
  // Reading stopped before the transport's end, without an error.
  bool ended() const { return full_ || ended_; }
  std::size_t size() const { return size_; }
  const std::optional<std::string>& error() const { return error_; }
  // The Base64 text of everything kept; call once, after finish().
  std::string take_base64() { return encoder_.finish(); }

 private:
  bool keep(const char* data, std::size_t n);
  bool inflate_some(const char* data, std::size_t n);

  struct Inflater;
  std::unique_ptr<Inflater> gz_;
  Base64Writer encoder_;
  std::size_t size_ = 0;
  std::size_t limit_;
  std::size_t read_ = 0;  // compressed bytes taken
  std::size_t read_limit_;
  bool full_ = false;
  bool ended_ = false;
  std::optional<std::string> error_;
};

}  // namespace app::relay
