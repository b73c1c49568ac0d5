/*
 * Checks that app::load_default_window_icon turns a module's icon resources into a top-down RGBA
 * image. Helpers build the icon data in memory: little-endian writers, DIB headers, bottom-up
 * colour rows with an AND mask, PNG images encoded through gdk-pixbuf, and an RT_GROUP_ICON
 * directory that lists the images. Before each load, the fixture installs these resources and fake
 * system metrics through the shell::win32 testing hooks. TearDown resets every hook and then
 * checks that no GDI object is still live. The last test loads the program's real executable and
 * compares the result with icons/icon.ico, which it parses by hand.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/window_icon.h"
#include "shell/win32_testing.h"

namespace {

namespace w = shell::win32;

// Byte order of one pixel in a 32-bit DIB row: blue, green, red, alpha.
struct Bgra {
  std::uint8_t b, g, r, a;
};
using PixelFn = std::function<Bgra(int x, int y)>;
using MaskFn = std::function<bool(int x, int y)>;  // true: transparent

// Appends the low 16 bits of v, low byte first, so 0x1234 becomes 0x34 then 0x12. Higher bits are
// dropped.
void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// Four little-endian bytes: the low half goes through put16 first, then the high half.
void put32(std::string& s, unsigned v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// Builds a 40-byte info header: size 40, width, then height doubled because the colour rows and
// the AND mask are stacked. Then come 1 plane, the bit count, and six zero fields. That is
// 4+4+4+2+2+24 = 40 bytes.
std::string dib_header(int size, int bpp) {
  std::string d;
  for (unsigned v : {40u, unsigned(size), unsigned(size * 2)}) put32(d, v);
  put16(d, 1);
  put16(d, bpp);
  for (int i = 0; i < 6; ++i) put32(d, 0);
  return d;
}

// The AND mask rows, bottom-up and padded to 4 bytes, as icon images end.
std::string and_rows(int size, const MaskFn& mask) {
  std::string d;
  // One bit per pixel, rounded up to whole 32-bit words. Size 4 gives (4+31)/32*4 = 4 bytes per
  // row, and size 48 gives 8.
  const int stride = (size + 31) / 32 * 4;
  // Rows go out from the bottom row up, matching the colour rows.
  for (int y = size - 1; y >= 0; --y) {
    std::string row(stride, '\0');
    // Bits are packed most significant first: x=0 sets 0x80 in byte 0, and x=9 sets 0x40 in byte
    // 1.
    for (int x = 0; x < size; ++x)
      if (mask(x, y)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    d += row;
  }
  return d;
}

// A 32-bit icon image: header with twice the height, colour rows bottom-up, AND mask.
std::string dib32(int size, const PixelFn& pixel, const MaskFn& mask) {
  std::string d = dib_header(size, 32);
  // Colour rows are bottom-up, 4 bytes per pixel, so no row padding is needed.
  for (int y = size - 1; y >= 0; --y)
    for (int x = 0; x < size; ++x) {
      const Bgra p = pixel(x, y);
      d += {char(p.b), char(p.g), char(p.r), char(p.a)};
    }
  // The mask follows the colour rows, which is why the header height counts twice.
  return d + and_rows(size, mask);
}

// A 1-bit icon image: black and white palette, XOR rows, AND mask.
std::string dib1(int size) {
  std::string d = dib_header(size, 1);
  // Two palette entries, black then white, each as little-endian 0x00RRGGBB.
  put32(d, 0x000000);
  put32(d, 0xFFFFFF);
  // The XOR rows reuse and_rows and draw alternating columns. The second call yields an all-zero
  // mask.
  return d + and_rows(size, [](int x, int) { return x % 2 == 0; }) +
         and_rows(size, [](int, int) { return false; });
}

// Fills an RGBA pixbuf top-down, unlike the DIB helpers, and encodes it as PNG. Red from the Bgra
// goes into byte 0.
std::string png(int size, const PixelFn& pixel) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const Bgra p = pixel(x, y);
      guchar* o = px + y * stride + x * 4;
      o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = p.a;
    }
  gchar* buffer = nullptr;
  gsize length = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buffer, &length, "png", nullptr, nullptr));
  // The encoded bytes are copied out before the gdk buffer and the pixbuf are released.
  std::string out(buffer, length);
  g_free(buffer);
  g_object_unref(pb);
  return out;
}

// One directory entry: edge length in pixels, the bit count written into the group, and the raw
// image bytes.
struct Image {
  int size;
  int bpp;
  std::string data;
};

// Icon group 32512 over the images, numbered from 1, plus the images themselves.
std::vector<w::Resource> icon_group(const std::vector<Image>& images) {
  std::vector<w::Resource> out;
  std::string group;
  // Group header: reserved 0, type 1, then the image count.
  put16(group, 0);
  put16(group, 1);
  put16(group, images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto& im = images[i];
    // Width and height take one byte each, so 256 is written as 0.
    group += static_cast<char>(im.size == 256 ? 0 : im.size);
    group += static_cast<char>(im.size == 256 ? 0 : im.size);
    // Colour count and reserved byte, both zero.
    group += std::string(2, '\0');
    put16(group, 1);
    put16(group, im.bpp);
    put32(group, im.data.size());
    // The entry ends with the RT_ICON id i+1, which matches the resource pushed below, so image
    // ids start at 1.
    put16(group, i + 1);
    out.push_back({w::RT_ICON, static_cast<w::WORD>(i + 1), im.data});
  }
  // The group itself goes last, under id 32512.
  out.push_back({w::RT_GROUP_ICON, 32512, group});
  return out;
}

// Fully opaque colour. The size test uses the red byte to tell which image was chosen.
Bgra solid(std::uint8_t b, std::uint8_t g, std::uint8_t r) { return {b, g, r, 0xFF}; }
// No mask bit is set, so the mask marks no pixel transparent.
const MaskFn kOpaque = [](int, int) { return false; };

class WindowIcon : public ::testing::Test {
 protected:
  // Resetting the hooks keeps one test's resources and metrics out of the next. The GDI count
  // check covers both successful and failing loads.
  void TearDown() override {
    w::set_system_metrics_for_testing({});
    w::set_module_resources_for_testing(std::nullopt);
    w::set_module_executable_for_testing(std::nullopt);
    EXPECT_EQ(w::live_gdi_objects(), 0u) << "a handle was left behind";
  }
  void metrics(int cx, int cy) {
    // Fake metrics: SM_CXICON returns cx, and any other index returns cy.
    w::set_system_metrics_for_testing([=](int i) { return i == w::SM_CXICON ? cx : cy; });
  }
  std::optional<shell::Image> load(std::vector<w::Resource> resources) {
    // The resources are installed before the loader runs, because the loader reads them through
    // the hook.
    w::set_module_resources_for_testing(std::move(resources));
    return app::load_default_window_icon();
  }
};

// Every colour alpha byte is 0 here, so the expected alpha comes entirely from the mask: a set bit
// gives 0x00 and a clear bit gives 0xFF.
TEST_F(WindowIcon, ImageWithoutAlphaTakesItsAlphaFromTheMask) {
  metrics(4, 4);
  auto icon =
      load(icon_group({{4, 32,
                        dib32(
                            4,
                            [](int x, int y) {
                              return Bgra{std::uint8_t(x * 10), std::uint8_t(y * 10), 200, 0};
                            },
                            [](int x, int y) { return (x + y) % 2 == 1; })}}));
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->rgba.size(), 4u * 4 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Output is top-down RGBA. Red 200 lands in byte 0, and the green y*10 also proves that the
      // bottom-up rows were flipped.
      const std::uint8_t* p = &icon->rgba[(y * 4 + x) * 4];
      EXPECT_EQ(p[0], 200) << x << "," << y;
      EXPECT_EQ(p[1], y * 10) << x << "," << y;
      EXPECT_EQ(p[2], x * 10) << x << "," << y;
      EXPECT_EQ(p[3], (x + y) % 2 == 1 ? 0x00 : 0xFF) << x << "," << y;
    }
}

// A single non-zero alpha byte, 0x80 at x=1, y=2 (index 2*4+1 = 9), makes the colour alpha count
// as is. The all-transparent mask then changes nothing.
TEST_F(WindowIcon, AnyAlphaKeepsEveryAlphaByteAndIgnoresTheMask) {
  metrics(4, 4);
  auto icon =
      load(icon_group({{4, 32,
                        dib32(
                            4,
                            [](int x, int y) {
                              return Bgra{1, 2, 3, std::uint8_t(x == 1 && y == 2 ? 0x80 : 0)};
                            },
                            [](int, int) { return true; })}}));
  ASSERT_TRUE(icon);
  for (int i = 0; i < 16; ++i) {
    // Red 3 in byte 0 and blue 1 in byte 2 confirm the BGRA to RGBA swap.
    EXPECT_EQ(icon->rgba[i * 4 + 0], 3);
    EXPECT_EQ(icon->rgba[i * 4 + 2], 1);
    EXPECT_EQ(icon->rgba[i * 4 + 3], i == 2 * 4 + 1 ? 0x80 : 0x00) << i;
  }
}

TEST_F(WindowIcon, SizeFollowsTheSystemMetricsAndPicksTheBestFittingImage) {
  // Each image has its own colour, so the pixels tell which one was taken.
  const std::vector<Image> images = {
      {16, 32,
       dib32(
           16, [](int, int) { return solid(0, 0, 16); }, kOpaque)},
      {32, 32,
       dib32(
           32, [](int, int) { return solid(0, 0, 32); }, kOpaque)},
      {48, 32,
       dib32(
           48, [](int, int) { return solid(0, 0, 48); }, kOpaque)},
      {256, 32, png(256, [](int, int) { return solid(0, 0, 255); })},
  };
  // cx and cy are the faked metrics, width and height the expected output size, and picked is the
  // red byte of the image that should be used.
  const struct {
    int cx, cy;
    std::uint32_t width, height;
    int picked;
  } cases[] = {
      {0, 0, 32, 32, 32},   {-1, 16, 32, 16, 32},  {16, -7, 16, 32, 32},
      {16, 16, 16, 16, 16}, {24, 24, 24, 24, 32},  {40, 40, 40, 40, 48},
      {48, 48, 48, 48, 48}, {64, 64, 64, 64, 255}, {300, 300, 300, 300, 255},
  };
  // Traced from the table: a metric of 0 or below falls back to 32, so -1,16 gives 32x16. A size
  // between images takes the next larger one, so 24 uses the 32 image and 40 uses the 48. 64 and
  // 300 use the 256 PNG. The output always has the metric size, so the chosen image is scaled to
  // it.
  for (const auto& c : cases) {
    metrics(c.cx, c.cy);
    auto icon = load(icon_group(images));
    ASSERT_TRUE(icon) << c.cx << "x" << c.cy;
    EXPECT_EQ(icon->width, c.width) << c.cx << "x" << c.cy;
    EXPECT_EQ(icon->height, c.height) << c.cx << "x" << c.cy;
    ASSERT_EQ(icon->rgba.size(), std::size_t{c.width} * c.height * 4);
    // The first and last pixels both carry the chosen image's red value.
    EXPECT_EQ(icon->rgba[0], c.picked) << c.cx << "x" << c.cy;
    EXPECT_EQ(icon->rgba[icon->rgba.size() - 4], c.picked) << c.cx << "x" << c.cy;
    // Alpha stays 0xFF after scaling an opaque image.
    EXPECT_EQ(icon->rgba[3], 0xFF);
  }
}

// Alpha x*30+y runs from 0 to 217, while the colour bytes must stay 30, 20, 10 even where alpha is
// low.
TEST_F(WindowIcon, PngImageKeepsItsStraightAlpha) {
  metrics(8, 8);
  auto icon = load(icon_group({{8, 32, png(8, [](int x, int y) {
                                  return Bgra{10, 20, 30, std::uint8_t(x * 30 + y)};
                                })}}));
  ASSERT_TRUE(icon);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const std::uint8_t* p = &icon->rgba[(y * 8 + x) * 4];
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
                (std::vector<int>{30, 20, 10, x * 30 + y}));
    }
}

// Each case must yield an empty optional. TearDown's handle count also covers these failure paths.
TEST_F(WindowIcon, AnyFailureLeavesNoIconAndNoHandle) {
  const std::string good = dib32(
      32, [](int, int) { return solid(1, 2, 3); }, kOpaque);
  // Drops every resource of one type, leaving a group without its image or images without a group.
  auto without = [](std::vector<w::Resource> r, w::WORD type) {
    std::erase_if(r, [&](const w::Resource& x) { return x.type == type; });
    return r;
  };
  // A 1-bit image is refused, and so is an image cut short by one byte. Bytes 12 to 15 of a PNG
  // hold the IHDR chunk type, which follows the 8-byte signature and the 4-byte length, so "XXXX"
  // breaks the header. The empty group declares a count of 0.
  const struct {
    const char* what;
    std::vector<w::Resource> resources;
  } cases[] = {
      {"no resources at all", {}},
      {"no icon group", without(icon_group({{32, 32, good}}), w::RT_GROUP_ICON)},
      {"group without its image", without(icon_group({{32, 32, good}}), w::RT_ICON)},
      {"monochrome icon", icon_group({{32, 1, dib1(32)}})},
      {"truncated image", icon_group({{32, 32, good.substr(0, good.size() - 1)}})},
      {"png signature with nothing behind it", icon_group({{32, 32, "\x89PNG\r\n\x1a\n"}})},
      {"png with a broken header",
       icon_group(
           {{32, 32, png(32, [](int, int) { return solid(1, 2, 3); }).replace(12, 4, "XXXX")}})},
      {"empty group", {{w::RT_GROUP_ICON, 32512, std::string("\0\0\1\0\0\0", 6)}}},
  };
  for (const auto& c : cases) EXPECT_FALSE(load(c.resources)) << c.what;

  // An executable without a resource section, and one that does not exist.
  w::set_module_resources_for_testing(std::nullopt);
  // Without installed resources, the loader reads the executable itself, and this test binary
  // carries none.
  EXPECT_FALSE(app::load_default_window_icon()) << "this test binary has no resources";
  w::set_module_executable_for_testing("/nonexistent/vessik-compressor");
  EXPECT_FALSE(app::load_default_window_icon()) << "missing executable";
}

// The program's own executable: the 32-pixel image of icons/icon.ico, read independently.
TEST_F(WindowIcon, ProgramLoadsItsOwnApplicationIcon) {
  // VK_SOURCE_DIR is a string literal joined to the path at compile time.
  std::ifstream in(VK_SOURCE_DIR "/icons/icon.ico", std::ios::binary);
  const std::string ico{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GE(ico.size(), 6u);
  // Little-endian 32-bit read at a byte offset in the file.
  auto u32 = [&](std::size_t at) {
    return unsigned(std::uint8_t(ico[at])) | unsigned(std::uint8_t(ico[at + 1])) << 8 |
           unsigned(std::uint8_t(ico[at + 2])) << 16 | unsigned(std::uint8_t(ico[at + 3])) << 24;
  };
  std::size_t offset = 0;
  // The ICO header is 6 bytes, with the image count's low byte at offset 4. Directory entries are
  // 16 bytes each: the width is their first byte and the image offset sits at +12. The last
  // 32-wide entry wins.
  for (std::size_t i = 0; i < std::uint8_t(ico[4]); ++i)
    if (ico[6 + i * 16] == 32) offset = u32(6 + i * 16 + 12);
  ASSERT_NE(offset, 0u) << "icon.ico has a 32-pixel image";
  // offset+4 is the DIB width, and offset+14 is its bit count.
  ASSERT_EQ(u32(offset + 4), 32u);
  ASSERT_EQ(ico[offset + 14], 32) << "32-bit image";

  w::set_module_executable_for_testing(VK_BINARY_DIR "/vessik-compressor");
  auto icon = app::load_default_window_icon();
  ASSERT_TRUE(icon) << "build the vessik-compressor target first";
  ASSERT_EQ(icon->width, 32u);
  ASSERT_EQ(icon->height, 32u);
  // Pixel data begins after the DIB header, whose first field is its own size.
  const std::size_t pixels_at = offset + u32(offset);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // DIB rows are bottom-up, so output row y comes from file row 31-y, with blue and red
      // swapped.
      const char* bgra = &ico[pixels_at + ((31 - y) * 32 + x) * 4];
      const std::uint8_t* rgba = &icon->rgba[(y * 32 + x) * 4];
      ASSERT_EQ((std::vector<int>{rgba[0], rgba[1], rgba[2], rgba[3]}),
                (std::vector<int>{std::uint8_t(bgra[2]), std::uint8_t(bgra[1]),
                                  std::uint8_t(bgra[0]), std::uint8_t(bgra[3])}))
          << x << "," << y;
    }
}

}  // namespace
