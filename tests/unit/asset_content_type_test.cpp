/*
 * Checks how an asset's path and bytes choose its MIME type. content_type_for asks
 * sniff_content_type for a byte signature first and uses the extension only when none is found,
 * except for SVG, where the extension wins even over HTML or XML bytes. content_type_by_extension
 * looks only at the text after the last "." and falls back to text/html. sniff_content_type gives
 * no value when no signature matches, and it also gives none for empty input.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/content_type.h"

namespace {

using namespace std::string_literals;

TEST(ContentType, SignaturesComeBeforeTheExtension) {
  struct Case {
    std::string path, bytes;
    std::string_view type;
  };
  // The s suffix keeps the embedded zero bytes; a plain literal would end at the first of them and
  // shorten the signature.
  const std::string wasm = "\0asm\x01\0\0\0"s + "rest";
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
  const Case cases[] = {
      {"vessik-compressor/ffmpeg/ffmpeg-core.wasm", wasm, "application/wasm"},
      {"whatever.js", wasm, "application/wasm"},
      {"assets/logo-word-white.png", png, "image/png"},
      {"assets/benzin-400.woff", "wOFF\0\1\0\0"s, "application/font-woff"},
      {"assets/benzin-400.woff2", "wOF2\0\1\0\0"s, "application/font-woff"},
      // HTML is recognised by its opening tag, whatever the name says.
      {"index.html", "<!DOCTYPE html>\n<html lang=\"de\">", "text/html"},
      {"missing.js", "\n\t <!doctype HTML><meta charset=utf-8>", "text/html"},
      {"a.txt", "<p>text</p>", "text/html"},
      {"a.txt", "<A href=x>", "text/html"},
      {"a.txt", "<!-- note -->", "text/html"},
      // A tag name only counts when a blank or ">" follows it.
      {"a.txt", "<abbr>", "text/plain"},
      {"a.txt", "<!DOCTYPE HTMLX>", "text/plain"},
      {"a.js", "<html", "text/javascript"},
      {"feed.json", "<?xml version=\"1.0\"?><a/>", "text/xml"},
      {"run.txt", "#!/bin/sh\necho hi\n", "text/x-shellscript"},
      // An SVG goes by its extension even though its bytes are XML.
      {"assets/icon.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      {"assets/icon.svg", "<html>", "image/svg+xml"},
      // No signature: the extension decides.
      {"vessik-compressor/manifest.webmanifest", "{\"name\":\"Vessik Compressor\"}", "text/html"},
      {"assets/hv-zoomhud.js", "(function(){'use strict';})();", "text/javascript"},
      {"vessik-compressor/ffmpeg/LIZENZEN.txt", "Lizenzen der Video-Engine", "text/plain"},
      {"x.mjs", "export {}", "text/javascript"},
      {"style.css", "body{}", "text/css"},
      {"data.json", "{}", "application/json"},
      {"clip.mp4", "not really", "video/mp4"},
      {"icon.ico", "", "image/vnd.microsoft.icon"},
  };
  // On a failure the message shows both path and bytes, because the same path appears in several
  // cases with different bytes.
  for (const auto& c : cases)
    EXPECT_EQ(app::content_type_for(c.path, c.bytes), c.type) << c.path << " / " << c.bytes;
}

// Exercises the extension table alone, with no bytes to sniff.
TEST(ContentType, ExtensionTable) {
  struct Case {
    std::string_view path, type;
  };
  // In these cases, upper-case "JS" is unknown, and "a.js.map" and "archive.tar.gz" use only their
  // last suffix. A name with no "." counts whole, so "js" maps to javascript while "LICENSE" falls
  // to the text/html default. "dir.v2/file" shows that the search for the last "." does not stop
  // at "/".
  const Case cases[] = {
      {"a.bin", "application/octet-stream"},
      {"a.less", "text/css"},
      {"a.sass", "text/css"},
      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},
      {"a.jsonld", "application/ld+json"},
      {"a.rtf", "application/rtf"},
      {"a.html", "text/html"},
      // Extensions are compared exactly, and only the text after the last "." counts.
      {"a.JS", "text/html"},
      {"a.js.map", "text/html"},
      {"archive.tar.gz", "text/html"},
      {"LICENSE", "text/html"},
      {"js", "text/javascript"},
      {"dir.v2/file", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::content_type_by_extension(c.path), c.type) << c.path;
}

TEST(ContentType, RecognisesCommonBinaries) {
  struct Case {
    std::string bytes;
    std::string_view type;
  };
  // Each case holds only the leading bytes; no path is involved, so the result comes from the
  // signature alone.
  const Case cases[] = {
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
      {"\0\0\0\x18"
       "ftypmp42"s,
       "video/mp4"},
      {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"OggS\0"s, "audio/ogg"},
      {"%PDF-1.7", "application/pdf"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"\x1f\x8b\x08\0"s, "application/gzip"},
      {"\177ELF\x02", "application/x-executable"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::sniff_content_type(c.bytes), c.type);
  // Text without a signature and the empty string both give no value, which leaves the choice to
  // the extension in content_type_for.
  EXPECT_EQ(app::sniff_content_type("plain words"), std::nullopt);
  EXPECT_EQ(app::sniff_content_type(""), std::nullopt);
}

}  // namespace
