// Owning handles for GLib reference-counted objects, so that every reference taken is given
// back on every path.
#pragma once

#include <glib-object.h>

#include <memory>

namespace shell {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference that the caller already owns (a "transfer full" result).
template <class T>
GPtr<T> adopt(T* p) {
  return GPtr<T>(p);
}

// Takes a new reference of an object that someone else owns.
template <class T>
GPtr<T> retain(T* p) {
  return GPtr<T>(static_cast<T*>(g_object_ref(p)));
}

struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace shell
