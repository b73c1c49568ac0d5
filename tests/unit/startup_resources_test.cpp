// Reads the resource section back out of the built program, with the binutils rather than
// the program's own ELF reader, and checks the icon, the version block and the manifest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "shell/win32.h"
#include "shell/win32_resources.h"

namespace {

namespace w = shell::win32;

// Reads the whole file as raw bytes into a string, which the parsers below index byte by byte.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads a little-endian 16-bit value, so the bytes 0x34 0x12 give 0x1234; std::string::at throws
// std::out_of_range past the end, so a truncated block fails the test instead of reading beyond
// the buffer.
unsigned u16(const std::string& d, std::size_t at) {
  return unsigned(std::uint8_t(d.at(at))) | unsigned(std::uint8_t(d.at(at + 1))) << 8;
}
unsigned u32(const std::string& d, std::size_t at) { return u16(d, at) | u16(d, at + 2) << 16; }

class ProgramResources : public ::testing::Test {
 protected:
  // Runs once for the whole suite: objcopy copies the program's .rsrc section into a temp file,
  // and the parsed entries fill resources_ for every test; the old dump is removed first so that a
  // failed objcopy cannot leave a stale file to be parsed.
  static void SetUpTestSuite() {
    const std::string out = testing::TempDir() + "vessik-rsrc.bin";
    std::remove(out.c_str());
    const std::string command = "objcopy --dump-section .rsrc=" + out +
                                " " VK_BINARY_DIR "/vessik-compressor /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto tree = w::read_resource_tree(read_file(out));
    ASSERT_TRUE(tree) << "the section holds a resource tree";
    for (auto& r : *tree) resources_[{r.type, r.id}] = r;
  }
  static const w::ResourceEntry* find(w::WORD type, w::WORD id) {
    auto it = resources_.find({type, id});
    return it == resources_.end() ? nullptr : &it->second;
  }
  static inline std::map<std::pair<unsigned, unsigned>, w::ResourceEntry> resources_;
};

TEST_F(ProgramResources, IconGroupHoldsTheSixImagesOfTheIconFile) {
  // An icon group has a 6-byte header (reserved, type 1 for icons, image count at offset 4)
  // followed by one 14-byte entry per image.
  const auto* group = find(w::RT_GROUP_ICON, 32512);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->language, 1033);
  const std::string& g = group->data;
  ASSERT_EQ(u16(g, 2), 1u) << "an icon group";
  ASSERT_EQ(u16(g, 4), 6u);

  const std::string ico = read_file(VK_SOURCE_DIR "/icons/icon.ico");
  const int sizes[] = {16, 24, 32, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    // Group entry i starts at 6 + 14 * i, so the sixth image (i = 5) starts at 76; within an entry
    // the bit count is at +6, the image's byte size at +8 and its RT_ICON id at +12, and a width
    // byte of 0 means 256.
    const std::size_t at = 6 + i * 14;
    const int side = std::uint8_t(g[at]) ? std::uint8_t(g[at]) : 256;
    EXPECT_EQ(side, sizes[i]);
    EXPECT_EQ(u16(g, at + 6), 32u) << "32-bit image";
    const auto* image = find(w::RT_ICON, u16(g, at + 12));
    ASSERT_TRUE(image) << sizes[i];
    EXPECT_EQ(image->data.size(), u32(g, at + 8));
    // The .ico file's own directory entries are 16 bytes, with the size at +8 and the file offset
    // at +12, so the expected image is cut straight out of the file.
    const std::size_t ico_entry = 6 + i * 16;
    EXPECT_EQ(image->data, ico.substr(u32(ico, ico_entry + 12), u32(ico, ico_entry + 8)))
        << "the image of " << sizes[i] << " pixels is the icon file's";
  }
}

// One node of a version block, read as Windows' version functions read it.
struct VersionNode {
  std::string key;
  std::string value;  // raw bytes
  unsigned value_length = 0;
  unsigned type = 0;
  std::vector<VersionNode> children;
};

// Decodes UTF-16LE up to the first NUL unit, keeps ASCII and turns any other unit into '?'; a
// trailing odd byte is ignored.
std::string narrow(const std::string& utf16) {
  std::string out;
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
    const unsigned c = u16(utf16, i);
    if (c == 0) break;
    out += c < 0x80 ? char(c) : '?';
  }
  return out;
}

// Parses length, value length and type (16 bits each), a NUL-terminated UTF-16 key, padding to 4,
// the value, padding to 4, and then children until the node's length is used up.
VersionNode read_node(const std::string& d, std::size_t at) {
  VersionNode n;
  const std::size_t length = u16(d, at), end = at + length;
  EXPECT_LE(end, d.size());
  n.value_length = u16(d, at + 2);
  n.type = u16(d, at + 4);
  std::size_t p = at + 6;
  while (u16(d, p) != 0) p += 2;
  n.key = narrow(d.substr(at + 6, p + 2 - (at + 6)));
  // Rounds up to a multiple of 4 past the terminator: for "VS_VERSION_INFO" at 0, the key's 15
  // units end at 36, the terminator at 38, and the value starts at 40.
  p = (p + 2 + 3) & ~std::size_t{3};
  // A text node's value length counts UTF-16 units, so its byte count is twice that; a binary
  // node's value length is already a byte count.
  const std::size_t value_bytes = n.type == 1 ? n.value_length * 2 : n.value_length;
  n.value = d.substr(p, value_bytes);
  p = (p + value_bytes + 3) & ~std::size_t{3};
  while (p < end) {
    n.children.push_back(read_node(d, p));
    // A child's length leaves out its trailing padding, so the next sibling starts at that length
    // rounded up to 4.
    p = (p + u16(d, p) + 3) & ~std::size_t{3};
  }
  return n;
}

TEST_F(ProgramResources, VersionBlockNamesTheProductAndItsVersion) {
  const auto* block = find(w::RT_VERSION, 1);
  ASSERT_TRUE(block);
  const VersionNode root = read_node(block->data, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  EXPECT_EQ(u16(block->data, 0), block->data.size()) << "the root covers the block";
  // The binary value is 13 32-bit fields, 52 bytes. Each version is stored as major << 16 | minor
  // followed by patch << 16, so 1.0.0 reads as 0x00010000 and then 0.
  ASSERT_EQ(root.value.size(), 52u);
  const std::string& f = root.value;
  EXPECT_EQ(u32(f, 0), 0xFEEF04BDu);
  EXPECT_EQ(u32(f, 8), 0x00010000u) << "file version 1.0";
  EXPECT_EQ(u32(f, 12), 0u) << "file version .0.0";
  EXPECT_EQ(u32(f, 16), 0x00010000u) << "product version 1.0";
  EXPECT_EQ(u32(f, 20), 0u) << "product version .0.0";
  EXPECT_EQ(u32(f, 28), 0u) << "no file flags";
  EXPECT_EQ(u32(f, 32), 0x00040004u) << "VOS_NT_WINDOWS32";
  EXPECT_EQ(u32(f, 36), 1u) << "VFT_APP";

  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& strings = root.children[0];
  EXPECT_EQ(strings.key, "StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  EXPECT_EQ(strings.children[0].key, "000004b0");
  std::map<std::string, std::string> table;
  for (const auto& s : strings.children[0].children) {
    EXPECT_EQ(s.type, 1u) << s.key;
    table[s.key] = narrow(s.value);
  }
  EXPECT_EQ(table, (std::map<std::string, std::string>{{"CompanyName", "HALVOREN"},
                                                       {"FileDescription", "Vessik Compressor"},
                                                       {"FileVersion", "1.0.0"},
                                                       {"ProductName", "Vessik Compressor"},
                                                       {"ProductVersion", "1.0.0"}}));

  const VersionNode& vars = root.children[1];
  EXPECT_EQ(vars.key, "VarFileInfo");
  ASSERT_EQ(vars.children.size(), 1u);
  EXPECT_EQ(vars.children[0].key, "Translation");
  ASSERT_EQ(vars.children[0].value.size(), 4u);
  EXPECT_EQ(u16(vars.children[0].value, 0), 0u) << "language neutral";
  EXPECT_EQ(u16(vars.children[0].value, 2), 1200u) << "UTF-16";
}

TEST_F(ProgramResources, ManifestAsksForCommonControlsSix) {
  const auto* manifest = find(w::RT_MANIFEST, 1);
  ASSERT_TRUE(manifest);
  const std::string& m = manifest->data;
  EXPECT_NE(m.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(m.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(m.find("processorArchitecture=\"*\""), std::string::npos);
  EXPECT_NE(m.find("language=\"*\""), std::string::npos);
}

}  // namespace
