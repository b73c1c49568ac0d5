/*
 * Builds and parses the resource section: a three-level directory tree of type, number and
 * language, then data entries, then the data. write_resource_tree sorts its entries, sums the size
 * of every directory, data entry and aligned data block to get the layout, and then fills a zeroed
 * buffer. read_resource_tree walks the same layout recursively, checks every offset against the
 * section's size and fails as a whole on any bad one. read_elf_section pulls a named section's
 * bytes out of a 64-bit ELF file, and win32_module.cpp passes those bytes to read_resource_tree.
 */
#include "shell/win32_resources.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

namespace shell::win32 {
namespace {

// A directory header is 16 bytes, with the named count at offset 12 and the numbered count at 14.
// An entry is 8 bytes: a number, then a target. Of a 16-byte data entry, only the offset and the
// size are written or read.
constexpr std::size_t kDirectorySize = 16;
constexpr std::size_t kDirEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
// Both masks are the same bit, read from different fields: in an entry's target it marks a
// subdirectory, and in its name it marks a text name.
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;
constexpr std::uint32_t kNamedBit = 0x80000000u;

// These write into bytes that already exist, so out must be sized first, and they store the low
// byte first.
void put16(std::string& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes a directory header with `count` numbered entries at `at`; returns the offset of
// its first entry.
std::size_t put_directory(std::string& out, std::size_t at, std::size_t count) {
  // Only the numbered count is written; the named count and the rest of the header stay zero from
  // the zero-filled buffer.
  put16(out, at + 14, static_cast<std::uint16_t>(count));
  return at + kDirectorySize;
}

}  // namespace

std::string write_resource_tree(std::vector<ResourceEntry> entries) {
  // The map below orders types and ids on its own. The sort also orders the languages within an id
  // and fixes the order of the data entries and the data, which both follow the entry index.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.type, a.id, a.language) < std::tie(b.type, b.id, b.language);
  });
  // type -> id -> indices of its languages, in sorted order.
  std::map<std::uint16_t, std::map<std::uint16_t, std::vector<std::size_t>>> tree;
  for (std::size_t i = 0; i < entries.size(); ++i)
    tree[entries[i].type][entries[i].id].push_back(i);

  // Directories first (root, the type level, the number level), then the data entries,
  // then the data, each piece aligned to 8 bytes.
  std::size_t dirs = kDirectorySize + tree.size() * kDirEntrySize;
  // Example: type 3 with ids 1 and 2, one language each. The root needs 16+8=24 bytes, the number
  // directory 16+16=32, and each language directory 24, so dirs=104.
  for (const auto& [type, ids] : tree) {
    dirs += kDirectorySize + ids.size() * kDirEntrySize;
    for (const auto& [id, langs] : ids) dirs += kDirectorySize + langs.size() * kDirEntrySize;
  }
  const std::size_t data_entries = dirs;
  // The directory sizes are multiples of 8, so the data entries start aligned. In the example two
  // data entries end at 136, 5 bytes of data sit at 136, and 3 bytes sit at 144.
  std::size_t data_at = data_entries + entries.size() * kDataEntrySize;
  std::vector<std::size_t> data_offsets;
  for (const auto& e : entries) {
    // This rounds up to a multiple of 8: 141 becomes 144.
    data_at = (data_at + 7) & ~std::size_t{7};
    data_offsets.push_back(data_at);
    data_at += e.data.size();
  }
  std::string out(data_at, '\0');

  // Space is handed out in writing order: a type's number directory, then that type's language
  // directories, then the next type. The total equals dirs.
  std::size_t next_dir = kDirectorySize + tree.size() * kDirEntrySize;
  std::size_t type_entry = put_directory(out, 0, tree.size());
  for (const auto& [type, ids] : tree) {
    const std::size_t ids_dir = next_dir;
    next_dir += kDirectorySize + ids.size() * kDirEntrySize;
    put32(out, type_entry, type);
    put32(out, type_entry + 4, static_cast<std::uint32_t>(ids_dir) | kSubdirectoryBit);
    type_entry += kDirEntrySize;

    std::size_t id_entry = put_directory(out, ids_dir, ids.size());
    for (const auto& [id, langs] : ids) {
      const std::size_t langs_dir = next_dir;
      next_dir += kDirectorySize + langs.size() * kDirEntrySize;
      put32(out, id_entry, id);
      put32(out, id_entry + 4, static_cast<std::uint32_t>(langs_dir) | kSubdirectoryBit);
      id_entry += kDirEntrySize;

      std::size_t lang_entry = put_directory(out, langs_dir, langs.size());
      for (std::size_t index : langs) {
        // A data entry's place comes from its entry index, not from its position in the tree.
        const std::size_t data_entry = data_entries + index * kDataEntrySize;
        put32(out, lang_entry, entries[index].language);
        // Without the subdirectory bit, the target at the language level names a data entry.
        put32(out, lang_entry + 4, static_cast<std::uint32_t>(data_entry));
        lang_entry += kDirEntrySize;
        put32(out, data_entry, static_cast<std::uint32_t>(data_offsets[index]));
        put32(out, data_entry + 4, static_cast<std::uint32_t>(entries[index].data.size()));
        std::memcpy(out.data() + data_offsets[index], entries[index].data.data(),
                    entries[index].data.size());
      }
    }
  }
  return out;
}

std::optional<std::vector<ResourceEntry>> read_resource_tree(std::string_view section) {
  std::vector<ResourceEntry> found;
  // Walks one directory level; `path` holds the numbers of the levels above. The depth is
  // fixed at three, so a tree that points back at itself cannot loop.
  auto walk = [&](auto& self, std::size_t at, int level, ResourceEntry path) -> bool {
    // Ruling out at > size first lets the subtraction stand in for at + 16, which could overflow.
    if (at > section.size() || section.size() - at < kDirectorySize) return false;
    const std::size_t named = le16(section, at + 12);
    const std::size_t numbered = le16(section, at + 14);
    const std::size_t count = named + numbered;
    // Dividing avoids overflowing count times 8. Named entries are counted in the bound even
    // though they are skipped below.
    if ((section.size() - at - kDirectorySize) / kDirEntrySize < count) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t entry = at + kDirectorySize + i * kDirEntrySize;
      const std::uint32_t name = le32(section, entry);
      const std::uint32_t target = le32(section, entry + 4);
      if (name & kNamedBit) continue;
      const auto number = static_cast<std::uint16_t>(name);
      ResourceEntry here = path;
      (level == 0 ? here.type : level == 1 ? here.id : here.language) = number;
      const bool subdirectory = (target & kSubdirectoryBit) != 0;
      if (level < 2) {
        // A failure at any depth fails the whole read, so a partly valid tree gives std::nullopt
        // and none of its resources.
        if (!subdirectory || !self(self, target & ~kSubdirectoryBit, level + 1, here)) return false;
        continue;
      }
      if (subdirectory || target > section.size() || section.size() - target < kDataEntrySize)
        return false;
      const std::size_t offset = le32(section, target);
      const std::size_t size = le32(section, target + 4);
      if (offset > section.size() || section.size() - offset < size) return false;
      here.data.assign(section.substr(offset, size));
      found.push_back(std::move(here));
    }
    return true;
  };
  if (!walk(walk, 0, 0, ResourceEntry{})) return std::nullopt;
  return found;
}

std::optional<std::string> read_elf_section(const std::string& path, std::string_view name) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  auto read_at = [&](std::uint64_t offset, void* into, std::size_t size) {
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(
        file.read(static_cast<char*>(into), static_cast<std::streamsize>(size)));
  };
  Elf64_Ehdr header;
  // With no sections, e_shstrndx >= e_shnum always holds, so the result is std::nullopt.
  if (!read_at(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum)
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!read_at(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
    return std::nullopt;
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  std::string name_table(names.sh_size, '\0');
  if (!read_at(names.sh_offset, name_table.data(), name_table.size())) return std::nullopt;
  for (const auto& s : sections) {
    // c_str() ends the table with a NUL, so the last name cannot run past it. Comparing with the
    // string_view matches whole names, not prefixes. SHT_NOBITS sections have no bytes in the
    // file.
    if (s.sh_name >= name_table.size() || name_table.c_str() + s.sh_name != name ||
        s.sh_type == SHT_NOBITS)
      continue;
    std::string bytes(s.sh_size, '\0');
    if (!read_at(s.sh_offset, bytes.data(), bytes.size())) return std::nullopt;
    // The first section with the name wins.
    return bytes;
  }
  return std::nullopt;
}

}  // namespace shell::win32
