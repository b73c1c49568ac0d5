/*
 * Chooses the media type under which a file is served, from its leading bytes or from its file
 * extension. sniff_content_type walks a fixed, ordered table of signature predicates and returns
 * the first type whose predicate accepts the bytes; the predicates are built from a few
 * offset-comparison helpers. content_type_by_extension looks the last extension up in a small
 * table and falls back to HTML. content_type_for combines the two, and SVG is always judged by
 * name.
 */
#include "app/content_type.h"

#include <array>

#include "common/ascii.h"

namespace app {

namespace {

using Sniffer = bool (*)(std::string_view);

// True when `magic` occurs at `offset`. The size test comes first, so input shorter than offset
// plus magic never reaches substr and simply fails: a 5-byte buffer tested against a 4-byte magic
// at offset 4 gives false.
bool at(std::string_view b, std::size_t offset, std::string_view magic) {
  return b.size() >= offset + magic.size() && b.substr(offset, magic.size()) == magic;
}

bool starts(std::string_view b, std::string_view magic) { return at(b, 0, magic); }

// ISO base media files name their brand after "ftyp" at offset 4.
bool ftyp_brand(std::string_view b, std::string_view brand) {
  // Both halves go through at(), so a buffer shorter than 8 plus the brand's length fails rather
  // than reading past its end.
  return at(b, 4, "ftyp") && at(b, 8, brand);
}

// The form is compared at offset 8, so the WebP, WAV and AVI rows differ only there.
bool riff(std::string_view b, std::string_view form) { return starts(b, "RIFF") && at(b, 8, form); }

// Skips only space, tab, newline, carriage return and form feed, so HTML and XML markers may
// follow leading blank lines.
std::string_view skip_leading_white_space(std::string_view b) {
  std::size_t i = 0;
  while (i < b.size() &&
         (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f'))
    ++i;
  return b.substr(i);
}

bool is_html(std::string_view b) {
  static constexpr std::array<std::string_view, 17> kTags = {"<!DOCTYPE HTML",
                                                             "<HTML",
                                                             "<HEAD",
                                                             "<SCRIPT",
                                                             "<IFRAME",
                                                             "<H1",
                                                             "<DIV",
                                                             "<FONT",
                                                             "<TABLE",
                                                             "<A",
                                                             "<STYLE",
                                                             "<TITLE",
                                                             "<B",
                                                             "<BODY",
                                                             "<BR",
                                                             "<P",
                                                             "<!--"};
  // Whitespace is skipped first, so "\n\n<html>" still counts.
  b = skip_leading_white_space(b);
  for (std::string_view tag : kTags) {
    // The tag is compared case-insensitively and must be followed by a space or '>'. "<Body>"
    // matches through "<BODY", "<Bold>" fails at "<B" because 'o' follows, and "<br/>" fails. The
    // strict size test also rejects a buffer that ends right after the tag.
    if (b.size() > tag.size() && vk::ascii_iequal(b.substr(0, tag.size()), tag) &&
        (b[tag.size()] == ' ' || b[tag.size()] == '>'))
      return true;
  }
  return false;
}

// One table row: the type reported and the plain function pointer, to which the captureless
// lambdas convert, that tests the bytes.
struct Signature {
  std::string_view type;
  Sniffer matches;
};

// Order matters: the first match wins, and the text kinds come last because their
// signatures are the weakest.
constexpr Signature kSignatures[] = {
    {"application/wasm",
     [](std::string_view b) { return starts(b, std::string_view("\0asm\x01\0\0\0", 8)); }},
    // Executables and other binaries.
    {"application/x-executable", [](std::string_view b) { return starts(b, "\177ELF"); }},
    {"application/vnd.microsoft.portable-executable",
     [](std::string_view b) { return starts(b, "MZ"); }},
    {"application/x-mach-binary",
     [](std::string_view b) {
       return starts(b, "\xfe\xed\xfa\xce") || starts(b, "\xfe\xed\xfa\xcf") ||
              starts(b, "\xce\xfa\xed\xfe") || starts(b, "\xcf\xfa\xed\xfe");
     }},
    {"application/vnd.android.dex", [](std::string_view b) { return starts(b, "dex\n"); }},
    {"application/x-sqlite3",
     [](std::string_view b) { return starts(b, std::string_view("SQLite format 3\0", 16)); }},
    // E-books.
    {"application/epub+zip",
     [](std::string_view b) {
       // Listed ahead of application/zip, whose broader test would otherwise claim every EPUB,
       // since the first match wins.
       return starts(b, "PK\x03\x04") && at(b, 30, "mimetypeapplication/epub+zip");
     }},
    {"application/x-mobipocket-ebook", [](std::string_view b) { return at(b, 60, "BOOKMOBI"); }},
    // Images.
    {"image/png", [](std::string_view b) { return starts(b, "\x89PNG\r\n\x1a\n"); }},
    {"image/jpeg", [](std::string_view b) { return starts(b, "\xff\xd8\xff"); }},
    {"image/gif", [](std::string_view b) { return starts(b, "GIF87a") || starts(b, "GIF89a"); }},
    {"image/webp", [](std::string_view b) { return riff(b, "WEBP"); }},
    {"image/bmp",
     [](std::string_view b) {
       // The two-byte start alone is weak, so four zero bytes at offset 6 are also required.
       return starts(b, "BM") && at(b, 6, std::string_view("\0\0\0\0", 4));
     }},
    {"image/tiff", [](std::string_view b) { return starts(b, "II*\0") || starts(b, "MM\0*"); }},
    {"image/vnd.microsoft.icon",
     [](std::string_view b) { return starts(b, std::string_view("\0\0\1\0", 4)) && b.size() > 6; }},
    {"image/vnd.adobe.photoshop", [](std::string_view b) { return starts(b, "8BPS"); }},
    {"image/avif",
     [](std::string_view b) { return ftyp_brand(b, "avif") || ftyp_brand(b, "avis"); }},
    {"image/heif",
     [](std::string_view b) { return ftyp_brand(b, "heic") || ftyp_brand(b, "mif1"); }},
    {"image/jxl",
     [](std::string_view b) {
       return starts(b, "\xff\x0a") || starts(b, std::string_view("\0\0\0\x0cJXL \r\n\x87\n", 12));
     }},
    // Video.
    {"video/quicktime", [](std::string_view b) { return ftyp_brand(b, "qt  "); }},
    {"video/mp4", [](std::string_view b) { return at(b, 4, "ftyp") && !ftyp_brand(b, "M4A "); }},
    {"video/webm",
     [](std::string_view b) { return starts(b, "\x1a\x45\xdf\xa3") && b.find("webm") < 64; }},
    {"video/x-matroska", [](std::string_view b) { return starts(b, "\x1a\x45\xdf\xa3"); }},
    {"video/x-msvideo", [](std::string_view b) { return riff(b, "AVI "); }},
    {"video/x-flv", [](std::string_view b) { return starts(b, "FLV\x01"); }},
    {"video/mpeg",
     [](std::string_view b) {
       return starts(b, std::string_view("\0\0\1\xba", 4)) ||
              starts(b, std::string_view("\0\0\1\xb3", 4));
     }},
    // Audio.
    {"audio/mpeg",
     [](std::string_view b) {
       return starts(b, "ID3") || starts(b, "\xff\xfb") || starts(b, "\xff\xf3") ||
              starts(b, "\xff\xf2");
     }},
    {"audio/x-flac", [](std::string_view b) { return starts(b, "fLaC"); }},
    {"audio/ogg", [](std::string_view b) { return starts(b, "OggS"); }},
    {"audio/x-wav", [](std::string_view b) { return riff(b, "WAVE"); }},
    {"audio/m4a", [](std::string_view b) { return ftyp_brand(b, "M4A "); }},
    {"audio/amr", [](std::string_view b) { return starts(b, "#!AMR"); }},
    {"audio/midi", [](std::string_view b) { return starts(b, "MThd"); }},
    // Fonts.
    {"application/font-woff",
     [](std::string_view b) { return starts(b, "wOFF") || starts(b, "wOF2"); }},
    {"application/font-sfnt",
     [](std::string_view b) {
       return starts(b, std::string_view("\0\1\0\0\0", 5)) || starts(b, "OTTO");
     }},
    // Documents.
    {"application/pdf", [](std::string_view b) { return starts(b, "%PDF-"); }},
    {"application/rtf", [](std::string_view b) { return starts(b, "{\\rtf"); }},
    {"application/x-ole-storage",
     [](std::string_view b) { return starts(b, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"); }},
    // Archives.
    {"application/zip",
     [](std::string_view b) { return starts(b, "PK\x03\x04") || starts(b, "PK\x05\x06"); }},
    {"application/gzip", [](std::string_view b) { return starts(b, "\x1f\x8b\x08"); }},
    {"application/x-bzip2", [](std::string_view b) { return starts(b, "BZh"); }},
    {"application/x-xz",
     [](std::string_view b) {
       // The literal is split after "\xfd" because a hex escape runs on through any hex digits,
       // and "\xfd7" would be read as one escape. The explicit length 6 keeps the trailing NUL.
       return starts(b, std::string_view("\xfd"
                                         "7zXZ\0",
                                         6));
     }},
    {"application/x-7z-compressed",
     [](std::string_view b) { return starts(b, "7z\xbc\xaf\x27\x1c"); }},
    {"application/vnd.rar", [](std::string_view b) { return starts(b, "Rar!\x1a\x07"); }},
    {"application/zstd", [](std::string_view b) { return starts(b, "\x28\xb5\x2f\xfd"); }},
    {"application/x-tar", [](std::string_view b) { return at(b, 257, "ustar"); }},
    {"application/vnd.ms-cab-compressed", [](std::string_view b) { return starts(b, "MSCF"); }},
    // Text kinds.
    {"text/html", is_html},
    {"text/xml", [](std::string_view b) { return starts(skip_leading_white_space(b), "<?xml "); }},
    {"text/x-shellscript", [](std::string_view b) { return starts(b, "#!"); }},
};

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// Searched in order with exact, case-sensitive comparison, so "JS" or "Html" falls through to the
// text/html default.
constexpr ExtensionType kExtensions[] = {
    {"bin", "application/octet-stream"},
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
};

}  // namespace

// Linear scan, and the first match wins. A file with brand "avif" is reported as image/avif
// because that row precedes video/mp4, which accepts any "ftyp" box except the M4A brand. The WebM
// row precedes Matroska because they share the same start. Empty input matches no row and gives
// nullopt.
std::optional<std::string_view> sniff_content_type(std::string_view bytes) {
  for (const auto& s : kSignatures)
    if (s.matches(bytes)) return s.type;
  return std::nullopt;
}

std::string_view content_type_by_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  // "js/app.min.js" gives "js" and text/javascript. "README" has no dot, so the whole path is
  // looked up and misses. "v1.2/file" yields "2/file". Each miss returns text/html.
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const auto& e : kExtensions)
    if (e.extension == ext) return e.type;
  return "text/html";
}

std::string_view content_type_for(std::string_view path, std::string_view bytes) {
  // An SVG file starting with "<?xml " would otherwise be sniffed as text/xml, so a path ending
  // ".svg" (case-sensitive) is judged by name first.
  if (path.ends_with(".svg")) return content_type_by_extension(path);
  const auto sniffed = sniff_content_type(bytes);
  // Without a signature, as for CSS or JSON, the extension decides.
  if (!sniffed || *sniffed == "text/plain") return content_type_by_extension(path);
  return *sniffed;
}

}  // namespace app
