// The resource section of an executable: a Windows resource directory tree (type, then
// number, then language, then a data entry) followed by the data. Data offsets are taken
// from the start of the section, as if the section were loaded at relative address 0.
// The build writes the tree (tools/exe-resources); the shell reads it back at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::win32 {

struct ResourceEntry {
  std::uint16_t type = 0;
  std::uint16_t id = 0;
  std::uint16_t language = 0;
  std::string data;
};

// The section's bytes for these resources, which may come in any order.
std::string write_resource_tree(std::vector<ResourceEntry> entries);

// The resources of a section, in tree order; std::nullopt when the tree is malformed.
// Entries named by a text rather than a number are skipped.
std::optional<std::vector<ResourceEntry>> read_resource_tree(std::string_view section);

// The bytes of the section called `name` in an ELF file, or std::nullopt.
std::optional<std::string> read_elf_section(const std::string& path, std::string_view name);

inline constexpr std::string_view kResourceSection = ".rsrc";

// Little-endian fields, as every Windows resource format stores them. The reads expect the
// caller to have checked the bounds.
inline std::uint16_t le16(std::string_view d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(d[at]) |
                                    static_cast<std::uint8_t>(d[at + 1]) << 8);
}
inline std::uint32_t le32(std::string_view d, std::size_t at) {
  return le16(d, at) | static_cast<std::uint32_t>(le16(d, at + 2)) << 16;
}
inline void append_le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void append_le32(std::string& out, std::uint32_t v) {
  append_le16(out, v & 0xFFFF);
  append_le16(out, v >> 16);
}

}  // namespace shell::win32
