// A small stand-in for the few Windows calls through which the program loads its
// application icon: system metrics, the own module, icon loading from the module's
// resources and bitmap reads. The calls keep their Windows names and contracts so that the
// icon loader reads like the program it was written for; the handles are our own objects.
// Resources come from the executable's ".rsrc" section, laid out as a Windows resource
// directory tree (see win32_resources.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shell::win32 {

using BOOL = int;
using UINT = unsigned int;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using HRESULT = std::int32_t;
using LPCWSTR = const wchar_t*;
using HANDLE = void*;

struct ModuleObject;
struct GdiObject;
struct IconObject;
struct DcObject;
using HMODULE = ModuleObject*;
using HGDIOBJ = GdiObject*;
using HBITMAP = GdiObject*;
using HICON = IconObject*;
using HDC = DcObject*;

inline constexpr BOOL kFalse = 0;
inline constexpr BOOL kTrue = 1;

inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;

inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT LR_DEFAULTCOLOR = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr DWORD BI_RGB = 0;

inline constexpr WORD RT_ICON = 3;
inline constexpr WORD RT_GROUP_ICON = 14;
inline constexpr WORD RT_VERSION = 16;
inline constexpr WORD RT_MANIFEST = 24;

inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// A resource number passed where a name is expected, as Windows does it.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) {
  return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id));
}

inline HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return code == 0 ? 0 : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000u);
}

struct ICONINFO {
  BOOL fIcon = kTrue;
  DWORD xHotspot = 0;
  DWORD yHotspot = 0;
  HBITMAP hbmMask = nullptr;
  HBITMAP hbmColor = nullptr;
};

struct BITMAPINFOHEADER {
  DWORD biSize = 0;
  LONG biWidth = 0;
  LONG biHeight = 0;
  WORD biPlanes = 0;
  WORD biBitCount = 0;
  DWORD biCompression = 0;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};

struct RGBQUAD {
  BYTE rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// The icon size the system would use. Windows answers from the display settings; this
// platform has no such setting, so the answer is 32, the Windows default at 96 dpi.
int GetSystemMetrics(int index);

// With no name: the program's own executable, or null when its resources cannot be read.
HMODULE GetModuleHandleW(LPCWSTR module_name);

// Loads icon `name` (a resource number) of `module` at cx x cy pixels: picks the group's
// best-fitting image and scales it to that size. Null on failure, with the last error set.
HANDLE LoadImageW(HMODULE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags);

// Hands out new bitmaps that the caller deletes. A monochrome icon has no colour bitmap
// and a mask of twice its height (AND mask above XOR mask).
BOOL GetIconInfo(HICON icon, ICONINFO* info);

HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);

// Copies `lines` rows of `bitmap` from row `start` into `bits` in the format the header
// asks for; only 32-bit BI_RGB is offered. Returns the number of rows copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
              UINT usage);

BOOL DeleteObject(HGDIOBJ object);
BOOL DestroyIcon(HICON icon);

DWORD GetLastError();
void SetLastError(DWORD code);

// A short text for the error codes this layer sets.
std::string error_text(HRESULT code);

}  // namespace shell::win32
