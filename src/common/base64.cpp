#include "common/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace vk {
namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// OpenSSL's block decoder skips white space at either end and takes "=" anywhere as zero
// bits, so the text is checked here first.
bool strict_shape(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(pad), in_alphabet);
}

}  // namespace

void base64_append(std::string& out, const void* bytes, std::size_t n) {
  // EVP_EncodeBlock counts in int; a long input goes through in pieces of whole groups.
  constexpr std::size_t kPiece = 3 * 1024 * 1024;
  const auto* in = static_cast<const unsigned char*>(bytes);
  for (std::size_t done = 0; done < n;) {
    const std::size_t take = std::min(kPiece, n - done);
    const std::size_t at = out.size();
    out.resize(at + base64_size(take) + 1);  // EVP_EncodeBlock adds a NUL
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                        in + done, static_cast<int>(take));
    out.resize(at + static_cast<std::size_t>(written));
    done += take;
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve(base64_size(bytes.size()) + 1);
  base64_append(out, bytes.data(), bytes.size());
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (!strict_shape(text)) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  // EVP_DecodeBlock counts in int; a long text goes through in pieces of whole groups.
  constexpr std::size_t kPiece = 4 * 1024 * 1024;
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, text.size() - at);
    const int got = EVP_DecodeBlock(out.data() + written,
                                    reinterpret_cast<const unsigned char*>(text.data() + at),
                                    static_cast<int>(n));
    if (got < 0) return std::nullopt;
    written += static_cast<std::size_t>(got);
  }
  // The block decoder writes the padding out as zero bytes; they are not part of the data.
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(written - pad);
  return out;
}

}  // namespace vk
