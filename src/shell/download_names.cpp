// The rules for download names, free of the web view so that they can be tested and fuzzed
// on their own: the page's suggestion made safe, then numbered and fitted to the file
// system's name length.
#include <string>
#include <string_view>

#include "shell/downloads.h"

namespace shell {
namespace {

// A closing " (…)" of a stem up to this long is a note that shortening keeps whole.
constexpr std::size_t kMaxKeptNote = 48;
// An "extension" longer than this is part of the stem.
constexpr std::size_t kMaxExtension = 32;

// The first `max` bytes of `s` or fewer, ending at a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t cut = max;
  auto continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  // A character is at most four bytes long; bytes that are no UTF-8 are cut at the limit.
  for (int back = 0; back < 3 && cut > 0 && continuation(cut); ++back) --cut;
  if (continuation(cut)) cut = max;
  return s.substr(0, cut);
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  // The name comes from the page: it must not be able to leave the folder or hide itself,
  // and control characters (C0, DEL and, encoded in UTF-8, C1) are no part of a file name.
  std::string name;
  for (std::size_t i = 0; i < suggested.size(); ++i) {
    auto c = static_cast<unsigned char>(suggested[i]);
    bool c1 = c == 0xC2 && i + 1 < suggested.size() &&
              static_cast<unsigned char>(suggested[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(suggested[i + 1]) <= 0x9F;
    if (c1) ++i;
    if (c1 || c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
      name += '_';
    else
      name += static_cast<char>(c);
  }
  std::size_t start = name.find_first_not_of(" .");
  name = start == std::string::npos ? std::string() : name.substr(start);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  return name.empty() ? "download" : name;
}

std::string numbered_download_name(std::string_view name, int n, std::size_t max_bytes) {
  std::string number = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtension)
    dot = name.size();
  std::string_view stem = name.substr(0, dot);
  std::string_view ext = name.substr(dot);
  std::string_view note;
  if (std::size_t open = stem.rfind(" ("); stem.ends_with(')') && open != std::string_view::npos &&
                                           open > 0 && stem.size() - open <= kMaxKeptNote) {
    note = stem.substr(open);
    stem = stem.substr(0, open);
  }
  std::size_t fixed = note.size() + number.size() + ext.size();
  if (stem.size() + fixed > max_bytes) {
    std::string_view whole = name;
    // At least one character of the stem stays, or the name would be only its ending; when
    // there is no room for it, the ending is cut as part of the name.
    std::string_view cut = fixed < max_bytes ? utf8_prefix(stem, max_bytes - fixed) : "";
    if (cut.empty()) {
      note = ext = {};
      cut = utf8_prefix(whole, max_bytes - number.size());
    }
    stem = cut;
    while (stem.size() > 1 && stem.back() == ' ') stem.remove_suffix(1);
  }
  return std::string(stem) + std::string(note) + number + std::string(ext);
}

}  // namespace shell
