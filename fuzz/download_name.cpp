// Download names as a page suggests them: whatever the name, the file name made of it stays
// one name inside the folder, within the length limit, without control characters, and cut
// only at character boundaries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/downloads.h"

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

void check(std::string_view suggested, const std::string& name, std::size_t max) {
  if (name.empty() || name.size() > max || name == "." || name == ".." || name.front() == '.')
    __builtin_trap();
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) __builtin_trap();
  if (valid_utf8(suggested) && !valid_utf8(name)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the number and the limit; the rest is the page's name.
  const int n = data[0] % 13;
  const std::size_t max = 16 + data[0] % 240;
  const std::string_view suggested(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string safe = shell::safe_download_name(suggested);
  check(suggested, safe, safe.size());
  check(suggested, shell::numbered_download_name(safe, n, max), max);
  check(suggested, shell::numbered_download_name(safe, n), shell::kDownloadNameMax);
  return 0;
}
