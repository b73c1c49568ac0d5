/*
 * Compresses file contents with Brotli and keeps the results in a cache folder, under a name built
 * from the SHA-256 of the content and the settings. compress hashes the content and takes an
 * exclusive flock on a lock file for that entry. It returns the stored entry only when that entry
 * decompresses back to exactly the content. Otherwise it compresses, writes a temporary file and
 * renames it over the entry. If the constructor cannot create the folder, it clears dir_, and
 * compress then skips the cache and compresses every time.
 */
#include "compress_cache.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace embed {

namespace fs = std::filesystem;

// Encodes the digest in hex, two lowercase digits per byte with the high nibble first, so the 32
// bytes of SHA-256 give 64 characters; an OpenSSL failure throws.
std::string sha256_hex(const std::vector<std::uint8_t>& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

namespace {

std::vector<std::uint8_t> brotli_compress(const std::vector<std::uint8_t>& content,
                                          const BrotliSettings& s) {
  // BrotliEncoderMaxCompressedSize returns 0 when it cannot give a bound. BrotliEncoderCompress
  // writes the final length into size, and the buffer is then shrunk to it.
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
  if (size == 0) size = content.size() + 1024;  // the bound overflowed; never for our files
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(s.quality, s.window_bits, BROTLI_MODE_GENERIC, content.size(),
                             content.data(), &size, out.data()))
    throw std::runtime_error("Brotli compression failed");
  out.resize(size);
  return out;
}

// A cache entry is only trusted when it decodes to exactly the content it is filed under.
bool decodes_to(const std::vector<std::uint8_t>& stored, const std::vector<std::uint8_t>& content) {
  // The buffer is one byte larger than the content, so an entry that decodes to more bytes is
  // caught by the size check and is not cut to fit.
  std::vector<std::uint8_t> out(content.size() + 1);
  std::size_t size = out.size();
  return BrotliDecoderDecompress(stored.size(), stored.data(), &size, out.data()) ==
             BROTLI_DECODER_RESULT_SUCCESS &&
         size == content.size() && std::equal(content.begin(), content.end(), out.begin());
}

std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  std::ifstream in(p, std::ios::binary);
  // Any error yields an empty vector, which compress treats as a miss; an empty stored file is
  // therefore also recompressed.
  if (ec || !in) return {};
  std::vector<std::uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return {};
  return bytes;
}

// Holds an exclusive lock on a lock file for as long as it lives.
class FileLock {
 public:
  // If the lock file cannot be opened, fd_ stays negative and the caller goes on without the lock;
  // closing the descriptor releases the flock.
  explicit FileLock(const fs::path& p)
      : fd_(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

CompressCache::CompressCache(fs::path dir, BrotliSettings settings)
    : dir_(std::move(dir)), settings_(settings) {
  if (dir_.empty()) return;
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) {
    std::fprintf(stderr, "embed-assets: no compression cache (%s: %s)\n", dir_.c_str(),
                 ec.message().c_str());
    dir_.clear();
  }
}

std::vector<std::uint8_t> CompressCache::compress(const std::vector<std::uint8_t>& content) const {
  if (dir_.empty()) return brotli_compress(content, settings_);
  // The settings are part of the name, so quality 11 with window 24 gives "<digest>-q11-w24.br",
  // and changing either setting never reuses an old entry.
  const std::string name = sha256_hex(content) + "-q" + std::to_string(settings_.quality) + "-w" +
                           std::to_string(settings_.window_bits);
  const fs::path entry = dir_ / (name + ".br");
  // The lock lasts until return, covering the read, the compression and the rename, so a second
  // process with the same content waits and then finds the finished entry.
  FileLock lock(dir_ / (name + ".lock"));
  if (auto cached = read_all(entry); !cached.empty() && decodes_to(cached, content)) return cached;

  auto stored = brotli_compress(content, settings_);
  // The entry is written under a temporary name and then renamed, so the .br name never refers to
  // a partly written file.
  const fs::path tmp = dir_ / (name + ".tmp." + std::to_string(::getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(stored.data()),
              static_cast<std::streamsize>(stored.size()));
  }
  std::error_code ec;
  fs::rename(tmp, entry, ec);
  // If the rename fails, the temporary file is removed and the fresh result is still returned; the
  // cache simply misses the next time.
  if (ec) fs::remove(tmp, ec);
  return stored;
}

}  // namespace embed
