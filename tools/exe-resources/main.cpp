// Build-time generator of the executable's resource section: the application icon (icon
// group 32512 with one icon resource per image of icons/icon.ico), the version block and
// the application manifest, all in US English (1033).
//
//   exe-resources <icon.ico> <out.bin>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/package_info.h"
#include "shell/win32.h"
#include "shell/win32_resources.h"

namespace {

namespace w = shell::win32;

constexpr std::uint16_t kApplicationIcon = 32512;
constexpr std::uint16_t kVersionBlock = 1;
constexpr std::uint16_t kProcessManifest = 1;
constexpr std::uint16_t kUsEnglish = 1033;

using w::append_le16;
using w::append_le32;
using w::le16;
using w::le32;

// The icon file's images become RT_ICON resources 1..n; the group resource repeats the
// file's directory with the image offsets replaced by those resource numbers.
bool add_icon(const std::string& ico, std::vector<w::ResourceEntry>& out) {
  // An .ico file starts with reserved 0, type 1 and the image count; any other header, or a count
  // of 0, makes main exit with 1.
  if (ico.size() < 6 || le16(ico, 0) != 0 || le16(ico, 2) != 1) return false;
  const std::size_t count = le16(ico, 4);
  // Each directory entry is 16 bytes, so six images need at least 6 + 96 = 102 bytes before any
  // image data.
  if (count == 0 || ico.size() < 6 + count * 16) return false;
  std::string group;
  append_le16(group, 0);
  append_le16(group, 1);
  append_le16(group, static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 16;
    const std::uint32_t size = le32(ico, at + 8), offset = le32(ico, at + 12);
    // The check is written as a subtraction so that offset + size cannot overflow; any image that
    // reaches past the end of the file rejects the whole file.
    if (offset > ico.size() || ico.size() - offset < size) return false;
    const auto id = static_cast<std::uint16_t>(i + 1);
    out.push_back({w::RT_ICON, id, kUsEnglish, ico.substr(offset, size)});
    // The group entry keeps these 8 bytes and the 4-byte size, and it replaces the 4-byte file
    // offset with the 2-byte resource id, which gives 14 bytes.
    group.append(ico, at, 8);  // width, height, colours, reserved, planes, bit count
    append_le32(group, size);
    append_le16(group, id);
  }
  out.push_back({w::RT_GROUP_ICON, kApplicationIcon, kUsEnglish, group});
  return true;
}

// Widens each byte into one UTF-16LE unit and appends a terminator, so byte values map one to one
// onto U+0000..U+00FF.
std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) append_le16(out, static_cast<std::uint8_t>(c));
  append_le16(out, 0);
  return out;
}

void pad4(std::string& s) {
  while (s.size() % 4) s += '\0';
}

// One node of a version block: length, value length, type (1 for text), the key, the
// value and the children, each aligned to 4 bytes. The length leaves out the padding
// after the node's last byte.
std::string version_node(const std::string& key, const std::string& value,
                         std::uint32_t value_length, bool text,
                         const std::vector<std::string>& children = {}) {
  // The 6 header bytes are filled in at the end, once the node's size is known; the key starts at
  // offset 6.
  std::string node(6, '\0');
  node += utf16(key);
  pad4(node);
  node += value;
  for (const auto& child : children) {
    // Padding comes before each child and never after the last one, so the recorded length stops
    // at the node's final byte.
    pad4(node);
    node += child;
  }
  // Length and value length are written as 16-bit little-endian fields; byte 5, the high byte of
  // the type, stays 0.
  node[0] = static_cast<char>(node.size() & 0xFF);
  node[1] = static_cast<char>(node.size() >> 8);
  node[2] = static_cast<char>(value_length & 0xFF);
  node[3] = static_cast<char>(value_length >> 8);
  node[4] = text ? 1 : 0;
  return node;
}

// For example, "1.0.0" gives a value length of 6 and 12 value bytes.
std::string version_string(const std::string& key, const std::string& value) {
  // A text's value length counts its UTF-16 units, the terminator included.
  return version_node(key, utf16(value), static_cast<std::uint32_t>(value.size() + 1), true);
}

std::string version_block(const shell::SemVer& v, const std::string& company,
                          const std::string& product, const std::string& version_text) {
  constexpr std::uint32_t kSignature = 0xFEEF04BD, kStructVersion = 0x00010000;
  constexpr std::uint32_t kFlagsMask = 0x3F, kNtWindows32 = 0x00040004, kApplication = 1;
  // Version 1.0.0 gives ms 0x00010000 and ls 0; the low half of ls is always 0.
  const auto ms = static_cast<std::uint32_t>(v.major << 16 | (v.minor & 0xFFFF));
  const auto ls = static_cast<std::uint32_t>(v.patch << 16);
  std::string fixed;
  // The 13 fields (52 bytes) are: signature, structure version, file version, product version,
  // flags mask, flags 0, operating system, file type, subtype 0 and a zero date.
  for (std::uint32_t field : {kSignature, kStructVersion, ms, ls, ms, ls, kFlagsMask, 0u,
                              kNtWindows32, kApplication, 0u, 0u, 0u})
    append_le32(fixed, field);

  // The string table's key is language 0000 followed by code page 04b0, which matches the
  // translation pair below.
  const std::string table = version_node(
      "000004b0", {}, 0, true,
      {version_string("CompanyName", company), version_string("FileDescription", product),
       version_string("FileVersion", version_text), version_string("ProductName", product),
       version_string("ProductVersion", version_text)});
  std::string translation;
  append_le16(translation, 0);       // language neutral
  append_le16(translation, 0x04B0);  // UTF-16
  const std::string vars = version_node("VarFileInfo", {}, 0, true,
                                        {version_node("Translation", translation, 4, false)});
  // The root's value is binary, so its value length is the byte count, 52.
  return version_node("VS_VERSION_INFO", fixed, static_cast<std::uint32_t>(fixed.size()), false,
                      {version_node("StringFileInfo", {}, 0, true, {table}), vars});
}

constexpr const char* kManifest = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <dependency>
    <dependentAssembly>
      <assemblyIdentity
        type="win32"
        name="Microsoft.Windows.Common-Controls"
        version="6.0.0.0"
        processorArchitecture="*"
        publicKeyToken="6595b64144ccf1df"
        language="*"
      />
    </dependentAssembly>
  </dependency>
</assembly>
)";

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2, which is kept apart from the 1 used for bad input or a
  // failed write.
  if (argc != 3) {
    std::cerr << "usage: exe-resources <icon.ico> <out.bin>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string ico{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<w::ResourceEntry> resources;
  if (!in || !add_icon(ico, resources)) {
    std::cerr << "exe-resources: " << argv[1] << " is not a readable icon file\n";
    return 1;
  }
  const shell::AppConfig config = app::app_config();
  // The parsed numbers fill the fixed fields, while the configured text itself becomes FileVersion
  // and ProductVersion.
  const auto version = app::parse_semver(config.version);
  if (!version) {
    std::cerr << "exe-resources: the version " << config.version << " does not parse\n";
    return 1;
  }
  resources.push_back(
      {w::RT_VERSION, kVersionBlock, kUsEnglish,
       version_block(*version, std::string(app::kAuthors), config.product_name, config.version)});
  resources.push_back({w::RT_MANIFEST, kProcessManifest, kUsEnglish, kManifest});

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  const std::string section = w::write_resource_tree(std::move(resources));
  out.write(section.data(), static_cast<std::streamsize>(section.size()));
  // A failed open of the output also shows up here, because the write on the stream then fails.
  if (!out) {
    std::cerr << "exe-resources: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
