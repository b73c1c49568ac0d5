/*
 * Delivers the single answer of each host call on the GLib main context. `settle` and the
 * destructor both flip the atomic `settled_` flag, and only whichever flips it first posts
 * `deliver_` with an envelope. The resolver methods wrap JSON text or an error into an envelope
 * before settling, and they do nothing when there is no channel.
 */
#include "shell/bridge_channel.h"

#include <glib.h>

namespace shell {
namespace {

// Bundles the callback and the envelope into one heap object that crosses to the main context; the
// destroy notify frees it whether or not the callback ran.
struct Posted {
  std::function<void(std::string)> deliver;
  std::string envelope;
};

// Runs at once when called on the main thread inside its loop, else queued for it.
void deliver_on_main_thread(std::function<void(std::string)> deliver, std::string envelope) {
  // A null context means the global default main context, which is the one gtk_main iterates.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Posted*>(data);
        p->deliver(std::move(p->envelope));
        return G_SOURCE_REMOVE;
      },
      new Posted{std::move(deliver), std::move(envelope)},
      [](gpointer data) { delete static_cast<Posted*>(data); });
}

}  // namespace

InvokeResolver::Channel::~Channel() {
  if (!settled_.exchange(true))
    deliver_on_main_thread(std::move(deliver_), bridge::error_envelope("host command " + command_ +
                                                                       " ended without an answer"));
}

// The exchange tests and sets in one atomic step, so two threads racing to settle still deliver
// only once.
void InvokeResolver::Channel::settle(std::string envelope) {
  if (settled_.exchange(true)) return;
  deliver_on_main_thread(std::move(deliver_), std::move(envelope));
}

void InvokeResolver::resolve_json_text(std::string json_text) {
  if (ch_) ch_->settle(bridge::ok_envelope(json_text));
}

void InvokeResolver::reject(Json error) {
  if (ch_) ch_->settle(bridge::error_envelope(error));
}

namespace bridge {

std::string ok_envelope(std::string_view json_text) {
  std::string out = R"({"ok":true,"value":)";
  // An empty answer stands for "no value".
  out += json_text.empty() ? std::string_view("null") : json_text;
  out += '}';
  return out;
}

// The replace handler swaps invalid UTF-8 in strings for U+FFFD instead of throwing; ensure_ascii
// is false, so other characters stay unescaped.
std::string error_envelope(const Json& error) {
  return R"({"ok":false,"error":)" + error.dump(-1, ' ', false, Json::error_handler_t::replace) +
         "}";
}

}  // namespace bridge
}  // namespace shell
