#include "app/window_icon.h"

#include <algorithm>
#include <cstdint>

#include "shell/win32.h"

namespace app {
namespace {

namespace w = shell::win32;

constexpr std::uint16_t kApplicationIcon = 32512;
constexpr int kFallbackIconSize = 32;
// The failure that the last Windows call reported, as the window shell's error text.
template <class T>
shell::Result<T> last_error() {
  return shell::Result<T>::failure(w::error_text(w::HRESULT_FROM_WIN32(w::GetLastError())));
}

template <class H>
bool valid(H handle) {
  return handle != nullptr && reinterpret_cast<std::uintptr_t>(handle) != ~std::uintptr_t{0};
}

// Releases the icon and the bitmaps that GetIconInfo handed out, on every path.
struct IconHandles {
  w::HICON icon = nullptr;
  w::ICONINFO info{};
  ~IconHandles() {
    if (valid(info.hbmColor)) w::DeleteObject(info.hbmColor);
    if (valid(info.hbmMask)) w::DeleteObject(info.hbmMask);
    if (valid(icon)) w::DestroyIcon(icon);
  }
};

// Reads `bitmap` as 32-bit BGRA rows top-down, width x height.
shell::Result<std::vector<std::uint8_t>> read_bitmap(w::HBITMAP bitmap, int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  w::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(w::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = w::BI_RGB;
  w::HDC dc = w::CreateCompatibleDC(nullptr);
  const int lines = w::GetDIBits(dc, bitmap, 0, static_cast<w::UINT>(height), pixels.data(), &info,
                                 w::DIB_RGB_COLORS);
  auto error = last_error<std::vector<std::uint8_t>>();
  w::DeleteDC(dc);
  if (lines != height) return error;
  return pixels;
}

shell::Result<shell::Image> load_icon() {
  int width = w::GetSystemMetrics(w::SM_CXICON);
  int height = w::GetSystemMetrics(w::SM_CYICON);
  if (width < 1) width = kFallbackIconSize;
  if (height < 1) height = kFallbackIconSize;

  w::HMODULE module = w::GetModuleHandleW(nullptr);
  if (module == nullptr) return last_error<shell::Image>();

  IconHandles handles;
  w::HANDLE image = w::LoadImageW(module, w::MAKEINTRESOURCEW(kApplicationIcon), w::IMAGE_ICON,
                                  width, height, w::LR_DEFAULTCOLOR);
  if (!valid(image)) return last_error<shell::Image>();
  handles.icon = static_cast<w::HICON>(image);
  if (!w::GetIconInfo(handles.icon, &handles.info)) return last_error<shell::Image>();
  if (!valid(handles.info.hbmColor))
    return shell::Result<shell::Image>::failure("monochrome icons are not supported");

  auto colour = read_bitmap(handles.info.hbmColor, width, height);
  if (!colour.ok()) return shell::Result<shell::Image>::failure(colour.error());
  auto& pixels = colour.value();

  bool any_alpha = false;
  for (std::size_t i = 3; i < pixels.size() && !any_alpha; i += 4) any_alpha = pixels[i] != 0;
  // An image without alpha is transparent where its mask is set, as Windows draws it.
  if (!any_alpha) {
    auto mask = read_bitmap(handles.info.hbmMask, width, height);
    if (!mask.ok()) return shell::Result<shell::Image>::failure(mask.error());
    const auto& bits = mask.value();
    for (std::size_t i = 0; i < std::min(pixels.size(), bits.size()); i += 4)
      pixels[i + 3] = bits[i] == 0 ? 0xFF : 0x00;
  }
  for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  return shell::Image{std::move(pixels), static_cast<std::uint32_t>(width),
                      static_cast<std::uint32_t>(height)};
}

}  // namespace

std::optional<shell::Image> load_default_window_icon() {
  auto result = load_icon();
  // A missing icon is no reason to stop: the error is dropped, and windows go without one.
  if (result.ok()) return std::move(result.value());
  return std::nullopt;
}

}  // namespace app
