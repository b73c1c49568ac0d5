// Icons, bitmaps and device contexts of the Windows stand-in, and the decoding of the icon
// images that an icon group holds (device-independent bitmaps with their AND mask, or PNG).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "shell/gobject_ptr.h"
#include "shell/win32_module.h"
#include "shell/win32_resources.h"
#include "shell/win32_testing.h"

namespace shell::win32 {

// A bitmap: 32-bit BGRA pixels, or a 1-bit mask kept as one byte (0 or 1) a pixel.
// Rows are top-down.
struct GdiObject {
  int width = 0;
  int height = 0;
  // Each bitmap is width x height; with bits_per_pixel 1 the pixels vector holds one byte per
  // pixel, with 32 it holds four bytes in B, G, R, A order.
  int bits_per_pixel = 32;
  std::vector<std::uint8_t> pixels;
};

// Width and height are the size LoadImageW was asked for, after scaling; and_mask always has one
// byte per pixel, and the monochrome flag says whether bgra (four bytes a pixel) or xor_mask is
// the filled plane.
struct IconObject {
  int width = 0;
  int height = 0;
  bool monochrome = false;
  std::vector<std::uint8_t> bgra;      // colour icons only
  std::vector<std::uint8_t> and_mask;  // 1 where the icon is transparent
  std::vector<std::uint8_t> xor_mask;  // monochrome icons only
};

// Carries no state: only its address matters, as a handle the registry can check.
struct DcObject {};

namespace {

// Handles that are alive, by kind; a call with any other handle fails as on Windows.
enum class Kind { bitmap, icon, dc };
// One map serves every handle kind, keyed by address; the mutex guards creation, checks and
// deletion so that handles can be used from more than one thread.
struct Registry {
  std::mutex lock;
  std::map<const void*, Kind> objects;
};
Registry& registry() {
  static Registry r;
  return r;
}
Kind kind_of(const GdiObject*) { return Kind::bitmap; }
Kind kind_of(const IconObject*) { return Kind::icon; }
Kind kind_of(const DcObject*) { return Kind::dc; }

// Takes the object out of its unique_ptr and registers its address with its kind; from then on the
// object is freed only through destroy.
template <class T>
T* adopt(std::unique_ptr<T> object) {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  r.objects.emplace(object.get(), kind_of(object.get()));
  return object.release();
}
template <class T>
bool alive(const T* handle) {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.objects.find(handle);
  return it != r.objects.end() && it->second == kind_of(handle);
}
// Deletes a live handle of its kind; false when it is not one.
template <class T>
bool destroy(T* handle) {
  {
    // The entry is erased under the lock and the object deleted after the lock is released; a
    // second destroy of the same handle finds no entry and returns false rather than deleting
    // twice.
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.objects.find(handle);
    if (it == r.objects.end() || it->second != kind_of(handle)) return false;
    r.objects.erase(it);
  }
  delete handle;
  return true;
}

// Both decoders reject any image with a side above this.
constexpr int kMaxIconSide = 256;

// One image of an icon group, decoded; masks are top-down like the colour pixels.
struct DecodedIcon {
  int width = 0;
  int height = 0;
  bool monochrome = false;
  std::vector<std::uint8_t> bgra;
  std::vector<std::uint8_t> and_mask;
  std::vector<std::uint8_t> xor_mask;
};

// A device-independent bitmap as icon resources store it: the header with twice the
// icon's height, the palette, the colour rows and then the AND mask, both bottom-up.
std::optional<DecodedIcon> decode_dib(std::string_view d) {
  // 40 bytes is the size of a BITMAPINFOHEADER; its fields are read little-endian at their fixed
  // offsets.
  if (d.size() < 40) return std::nullopt;
  const std::uint32_t header_size = le32(d, 0);
  const auto width = static_cast<std::int32_t>(le32(d, 4));
  const auto double_height = static_cast<std::int32_t>(le32(d, 8));
  const std::uint32_t planes = le16(d, 12), bpp = le16(d, 14), compression = le32(d, 16);
  const std::uint32_t colours_used = le32(d, 32);
  // The stored height covers the colour rows and the AND mask rows, so it must be even and the
  // icon's height is half of it.
  if (header_size < 40 || header_size > d.size() || planes != 1 || compression != BI_RGB ||
      width < 1 || width > kMaxIconSide || double_height < 2 || double_height % 2 != 0 ||
      double_height / 2 > kMaxIconSide)
    return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
  const int height = double_height / 2;
  // For 8 bits or fewer the palette has colours_used entries, or 2 to the power bpp when that is
  // zero (256 for 8 bits); deeper images have none.
  const std::size_t palette = bpp <= 8 ? (colours_used ? colours_used : 1u << bpp) : 0;
  if (palette > 256) return std::nullopt;
  // Rows are padded to 4 bytes: a width of 20 at 4 bits gives (80 + 31) / 32 * 4 = 12 bytes, and
  // its AND mask row (20 + 31) / 32 * 4 = 4 bytes.
  const std::size_t xor_stride = (static_cast<std::size_t>(width) * bpp + 31) / 32 * 4;
  const std::size_t and_stride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
  const std::size_t xor_at = header_size + palette * 4;
  const std::size_t and_at = xor_at + xor_stride * height;
  // The colour rows and palette lie before the mask, so this one check on the end of the mask
  // bounds every read the loop makes.
  if (and_at + and_stride * height > d.size()) return std::nullopt;

  DecodedIcon icon{width, height, bpp == 1, {}, {}, {}};
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  icon.and_mask.resize(pixels);
  if (icon.monochrome)
    icon.xor_mask.resize(pixels);
  else
    icon.bgra.resize(pixels * 4);
  // Stored rows are bottom-up while y counts from the top, so row y is read from stored row height
  // - 1 - y.
  for (int y = 0; y < height; ++y) {
    const std::size_t row = xor_at + xor_stride * (height - 1 - y);
    const std::size_t mask_row = and_at + and_stride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * width + x;
      // Mask bits run most significant first: x = 10 reads byte 1, bit 5.
      icon.and_mask[p] = (static_cast<std::uint8_t>(d[mask_row + x / 8]) >> (7 - x % 8)) & 1;
      auto index_bits = [&](unsigned bits) {
        const std::size_t bit = static_cast<std::size_t>(x) * bits;
        const unsigned byte = static_cast<std::uint8_t>(d[row + bit / 8]);
        // Packed indices also run most significant first: with 4 bits, x = 3 starts at bit 12, so
        // byte 1 shifted by 0, the low nibble.
        return (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      };
      // Null for a monochrome image, where only the 1-bit branch runs and it writes xor_mask
      // instead.
      std::uint8_t* out = icon.monochrome ? nullptr : &icon.bgra[p * 4];
      if (bpp == 32) {
        std::memcpy(out, d.data() + row + x * 4, 4);
      } else if (bpp == 24) {
        std::memcpy(out, d.data() + row + x * 3, 3);
      } else if (bpp == 1) {
        icon.xor_mask[p] = static_cast<std::uint8_t>(index_bits(1));
      } else {
        const unsigned index = index_bits(bpp);
        // One index past the palette rejects the whole image.
        if (index >= palette) return std::nullopt;
        // Palette entries are four bytes each; the three colour bytes are copied in their stored
        // B, G, R order.
        std::memcpy(out, d.data() + header_size + index * 4, 3);
      }
    }
  }
  return icon;
}

// PNG images (usual for the 256-pixel entry) carry straight alpha; the AND mask that a
// Windows icon would have is derived from it.
std::optional<DecodedIcon> decode_png(std::string_view d) {
  // The loader is bound to the PNG type, so data that starts with the signature but is not PNG
  // fails here.
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::nullopt;
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(d.data()), d.size(), nullptr);
  // The loader is closed even when writing failed; a failure of either step rejects the image.
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !written) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return std::nullopt;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool has_alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (width < 1 || height < 1 || width > kMaxIconSide || height > kMaxIconSide ||
      channels < (has_alpha ? 4 : 3))
    return std::nullopt;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  DecodedIcon icon{width, height, false, {}, {}, {}};
  icon.bgra.resize(static_cast<std::size_t>(width) * height * 4);
  icon.and_mask.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows advance by the pixbuf's rowstride, which can exceed width times channels.
      const guchar* in = src + static_cast<std::size_t>(y) * stride + x * channels;
      const std::size_t p = static_cast<std::size_t>(y) * width + x;
      const std::uint8_t alpha = has_alpha ? in[3] : 255;
      // The pixbuf stores R, G, B(, A); the icon keeps B, G, R, A like the DIB path.
      icon.bgra[p * 4 + 0] = in[2];
      icon.bgra[p * 4 + 1] = in[1];
      icon.bgra[p * 4 + 2] = in[0];
      icon.bgra[p * 4 + 3] = alpha;
      // Only fully transparent pixels are masked; partly transparent ones keep their alpha in the
      // colour plane.
      icon.and_mask[p] = alpha == 0 ? 1 : 0;
    }
  return icon;
}

std::optional<DecodedIcon> decode_icon_image(std::string_view d) {
  static constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
  // Data that starts with the PNG signature goes to the PNG decoder; anything else is taken as a
  // device-independent bitmap.
  if (d.substr(0, kPngSignature.size()) == kPngSignature) return decode_png(d);
  return decode_dib(d);
}

// One entry of an icon group directory, as the group resource stores it.
struct GroupEntry {
  int width = 0;
  int height = 0;
  int bit_count = 0;
  WORD id = 0;
};

std::optional<std::vector<GroupEntry>> read_group(std::string_view d) {
  // The group header is reserved 0, type 1 and an entry count, followed by 14-byte entries.
  if (d.size() < 6 || le16(d, 0) != 0 || le16(d, 2) != 1) return std::nullopt;
  const std::size_t count = le16(d, 4);
  if (count == 0 || d.size() < 6 + count * 14) return std::nullopt;
  std::vector<GroupEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 14;
    // A stored size byte of 0 stands for 256.
    auto side = [](std::uint8_t v) { return v == 0 ? 256 : int{v}; };
    entries.push_back({side(static_cast<std::uint8_t>(d[at])),
                       side(static_cast<std::uint8_t>(d[at + 1])),
                       static_cast<int>(le16(d, at + 6)), static_cast<WORD>(le16(d, at + 12))});
  }
  return entries;
}

// The image that scales best to cx x cy: an exact size, else the smallest that is at least
// as large (shrinking keeps detail that growing cannot invent), else the largest; among
// images of one size the deepest colour.
const GroupEntry& best_fit(const std::vector<GroupEntry>& entries, int cx, int cy) {
  // Tuples compare element by element and false sorts before true: with sizes 16, 32 and 48 and 24
  // wanted, none is exact, 32 and 48 cover it and 32 has the smaller area; with 64 wanted none
  // covers, and -area is smallest for 48.
  auto rank = [&](const GroupEntry& e) {
    const bool covers = e.width >= cx && e.height >= cy;
    const long area = static_cast<long>(e.width) * e.height;
    return std::tuple(!(e.width == cx && e.height == cy), !covers, covers ? area : -area,
                      -e.bit_count);
  };
  // read_group refuses a count of zero, so entries has a front.
  const GroupEntry* best = &entries.front();
  for (const auto& e : entries)
    if (rank(e) < rank(*best)) best = &e;
  return *best;
}

template <class T>
std::vector<T> scale_plane(const std::vector<T>& src, int w, int h, int cx, int cy, int per) {
  // Nearest-neighbour scaling; per is the number of elements per pixel, 4 for colour and 1 for
  // masks.
  if (w == cx && h == cy) return src;
  std::vector<T> out(static_cast<std::size_t>(cx) * cy * per);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      // Each output pixel takes source column x * w / cx: shrinking 48 to 32, x = 31 takes column
      // 46.
      const std::size_t from = (static_cast<std::size_t>(y) * h / cy * w + x * w / cx) * per;
      std::memcpy(&out[(static_cast<std::size_t>(y) * cx + x) * per], &src[from], per);
    }
  return out;
}

std::unique_ptr<IconObject> make_icon(const DecodedIcon& image, int cx, int cy) {
  auto icon = std::make_unique<IconObject>();
  icon->width = cx;
  icon->height = cy;
  icon->monochrome = image.monochrome;
  // Every plane is scaled with the same sampling, so mask and colour stay aligned.
  icon->and_mask = scale_plane(image.and_mask, image.width, image.height, cx, cy, 1);
  if (image.monochrome)
    icon->xor_mask = scale_plane(image.xor_mask, image.width, image.height, cx, cy, 1);
  else
    icon->bgra = scale_plane(image.bgra, image.width, image.height, cx, cy, 4);
  return icon;
}

// The bitmap owns its pixels and is registered; the caller frees it with DeleteObject.
HBITMAP new_bitmap(int width, int height, int bpp, std::vector<std::uint8_t> pixels) {
  return adopt(std::make_unique<GdiObject>(GdiObject{width, height, bpp, std::move(pixels)}));
}

// Resource numbers are 16-bit; a larger pointer value would be a name string, which is not
// accepted.
constexpr std::uintptr_t kLargestResourceNumber = 0xFFFF;

}  // namespace

HANDLE LoadImageW(HMODULE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  const auto number = reinterpret_cast<std::uintptr_t>(name);
  // Only icons loaded by number with default flags; negative sizes are refused and zero means the
  // system size.
  if (type != IMAGE_ICON || flags != LR_DEFAULTCOLOR || number == 0 ||
      number > kLargestResourceNumber || cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string* group_data = find_resource(module, RT_GROUP_ICON, static_cast<WORD>(number));
  if (group_data == nullptr) return nullptr;
  auto group = read_group(*group_data);
  if (!group) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // A zero size picks the entry by the system metric (32), yet the returned icon keeps the chosen
  // image's own size on that axis.
  const int want_x = cx ? cx : GetSystemMetrics(SM_CXICON);
  const int want_y = cy ? cy : GetSystemMetrics(SM_CYICON);
  const GroupEntry& entry = best_fit(*group, want_x, want_y);
  // The group entry names the RT_ICON resource that holds the actual image.
  const std::string* image_data = find_resource(module, RT_ICON, entry.id);
  if (image_data == nullptr) return nullptr;
  auto image = decode_icon_image(*image_data);
  if (!image) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return adopt(make_icon(*image, cx ? cx : image->width, cy ? cy : image->height));
}

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
  if (!alive(icon) || info == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kFalse;
  }
  *info = ICONINFO{kTrue, static_cast<DWORD>(icon->width / 2), static_cast<DWORD>(icon->height / 2),
                   nullptr, nullptr};
  if (icon->monochrome) {
    // A monochrome icon gets one bitmap of double height, AND rows above XOR rows, both top-down,
    // and no colour bitmap.
    std::vector<std::uint8_t> both = icon->and_mask;
    both.insert(both.end(), icon->xor_mask.begin(), icon->xor_mask.end());
    info->hbmMask = new_bitmap(icon->width, icon->height * 2, 1, std::move(both));
  } else {
    // Copies of the icon's planes: the icon stays usable and the caller deletes each bitmap.
    info->hbmMask = new_bitmap(icon->width, icon->height, 1, icon->and_mask);
    info->hbmColor = new_bitmap(icon->width, icon->height, 32, icon->bgra);
  }
  return kTrue;
}

HDC CreateCompatibleDC(HDC dc) {
  // A null argument asks for a fresh context; any other value must be a live one.
  if (dc != nullptr && !alive(dc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return adopt(std::make_unique<DcObject>());
}

BOOL DeleteDC(HDC dc) {
  if (destroy(dc)) return kTrue;
  SetLastError(ERROR_INVALID_HANDLE);
  return kFalse;
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
              UINT usage) {
  if (!alive(dc) || !alive(bitmap) || info == nullptr || bits == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Only the sign of biHeight is read, to choose the row order; the width must equal the bitmap's.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 ||
      h.biCompression != BI_RGB || usage != DIB_RGB_COLORS || h.biWidth != bitmap->width ||
      h.biHeight == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A start past the last row copies nothing and returns 0 without setting an error.
  if (start >= static_cast<UINT>(bitmap->height)) return 0;
  const bool top_down = h.biHeight < 0;
  // The count is clamped to the rows left: height 32, start 30 and 10 lines copy 2.
  const UINT copied = std::min<UINT>(lines, static_cast<UINT>(bitmap->height) - start);
  auto* out = static_cast<std::uint8_t*>(bits);
  const std::size_t row_bytes = static_cast<std::size_t>(bitmap->width) * 4;
  for (UINT i = 0; i < copied; ++i) {
    // Scan lines count from the top in a top-down bitmap and from the bottom otherwise.
    const UINT line = start + i;
    const std::size_t src_row = top_down ? line : bitmap->height - 1 - line;
    std::uint8_t* dst = out + i * row_bytes;
    for (int x = 0; x < bitmap->width; ++x) {
      const std::size_t p = src_row * bitmap->width + x;
      if (bitmap->bits_per_pixel == 32) {
        std::memcpy(dst + x * 4, &bitmap->pixels[p * 4], 4);
      } else {
        // A mask bitmap's two colours are black (0) and white (1).
        const std::uint8_t v = bitmap->pixels[p] ? 0xFF : 0x00;
        dst[x * 4 + 0] = dst[x * 4 + 1] = dst[x * 4 + 2] = v;
        // Mask pixels come out with alpha 0.
        dst[x * 4 + 3] = 0;
      }
    }
  }
  return static_cast<int>(copied);
}

BOOL DeleteObject(HGDIOBJ object) {
  if (destroy(object)) return kTrue;
  SetLastError(ERROR_INVALID_HANDLE);
  return kFalse;
}

BOOL DestroyIcon(HICON icon) {
  if (destroy(icon)) return kTrue;
  SetLastError(ERROR_INVALID_HANDLE);
  return kFalse;
}

// Counts every live handle of any kind, icons and device contexts included; it returns to its
// earlier value once everything created since has been freed.
std::size_t live_gdi_objects() {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  return r.objects.size();
}

}  // namespace shell::win32
