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

}  // namespace shell::win32
