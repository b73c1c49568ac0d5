// Showing a file in the desktop's file manager, shared by the opener plug-in and the
// download panel.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "shell/gobject_ptr.h"
#include "shell/internal.h"

namespace shell {
namespace {

// Carries the path and the callback across the asynchronous D-Bus call. It travels as a raw
// pointer in the call's user data and is taken back into a unique_ptr in on_show_items.
struct Reveal {
  std::string path;
  std::function<void(Result<Unit>)> done;
};

// Opens the folder that holds the item, for desktops whose file manager cannot show items.
void open_containing_folder(std::unique_ptr<Reveal> r) {
  GPtr<GFile> item(g_file_new_for_path(r->path.c_str()));
  GPtr<GFile> folder(g_file_get_parent(item.get()));
  GCharPtr folder_uri(g_file_get_uri(folder ? folder.get() : item.get()));
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &raw)) {
    r->done(Unit{});
  } else {
    ErrorPtr e(raw);
    // The error may be left unset on failure, which is why there is a fixed text.
    r->done(Result<Unit>::failure(e ? e->message : "no file manager"));
  }
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  // The D-Bus error is not collected. Any failure, including no reply within 5000 ms, falls back
  // to opening the containing folder.
  if (!reply) {
    open_containing_folder(std::move(r));
    return;
  }
  g_variant_unref(reply);
  r->done(Unit{});
}

}  // namespace

void show_in_folder(const std::string& path, std::function<void(Result<Unit>)> done) {
  auto reveal = std::make_unique<Reveal>(Reveal{path, std::move(done)});
  // Without a session bus there is no file manager to ask, so the folder is opened directly.
  GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) {
    open_containing_folder(std::move(reveal));
    return;
  }
  GPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.get());
  // ShowItems gets a one-element array of URIs and an empty second string. release() hands the
  // Reveal to on_show_items, which frees it.
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_show_items, reveal.release());
}

}  // namespace shell
