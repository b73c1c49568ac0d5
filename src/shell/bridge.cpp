// The host bridge's native side: one script-message handler per web view, in the bridge's
// isolated world, that tests the invoke key, applies the access-control table and hands the
// call to a plug-in or to the program's command handler.
#include "shell/bridge.h"

#include <exception>
#include <mutex>

#include "shell/bridge_channel.h"
#include "shell/bridge_message.h"
#include "shell/bridge_scripts.h"
#include "shell/gobject_ptr.h"

namespace shell::bridge {
namespace {

std::mutex app_mutex;
std::weak_ptr<AppHandle::State> app_slot;

struct Connection {
  std::weak_ptr<AppHandle::State> app;
  WebviewRef ref;
};

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// The channel owns the reply and the script context until its one answer is sent.
std::shared_ptr<InvokeResolver::Channel> channel_for(std::string command,
                                                     WebKitScriptMessageReply* reply,
                                                     JSCContext* context) {
  auto owned_reply = std::make_shared<ReplyPtr>(webkit_script_message_reply_ref(reply));
  auto owned_context = std::make_shared<GPtr<JSCContext>>(retain(context));
  return std::make_shared<InvokeResolver::Channel>(
      std::move(command), [owned_reply, owned_context](std::string envelope) {
        BytesPtr bytes(g_bytes_new(envelope.data(), envelope.size()));
        GPtr<JSCValue> value(jsc_value_new_string_from_bytes(owned_context->get(), bytes.get()));
        webkit_script_message_reply_return_value(owned_reply->get(), value.get());
        owned_reply->reset();
        owned_context->reset();
      });
}

const Plugin* find_plugin(const AppHandle::State& app, std::string_view name) {
  for (const Plugin& p : app.plugins)
    if (p.name == name) return &p;
  return nullptr;
}

// Handlers are the program's and the plug-ins' code; a throw out of one is an internal fault
// and must not unwind through WebKit's signal emission.
template <class F>
bool run_handler(std::string_view command, F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    fatal("host command " + std::string(command) + " failed: " + e.what());
  } catch (...) {
    fatal("host command " + std::string(command) + " failed");
  }
}

void dispatch(AppHandle::State& app, const WebviewRef& ref, Call call,
              const std::shared_ptr<InvokeResolver::Channel>& channel) {
  InvokeResolver resolver(channel);
  const acl::Table& table = app.context.acl;
  const acl::CallOrigin origin{is_local_url(call.url, local_origin()), call.url};
  std::vector<acl::ResolvedCommand> entries =
      acl::resolve_access(table, call.command, ref.window_label, ref.label, origin);
  Route route = route_call(table, call.command, origin.local, !entries.empty());

  switch (route.kind) {
    case Route::kRefused:
    case Route::kNotFound:
      resolver.reject_text(std::move(route.error));
      return;
    case Route::kApplication: {
      Invoke invoke{route.command, std::move(call.payload), ref, resolver, std::move(entries)};
      const bool handled =
          run_handler(call.command, [&] { return app.command_handler(std::move(invoke)); });
      if (!handled) resolver.reject_text(command_not_found(call.command));
      return;
    }
    case Route::kPlugin: {
      const Plugin* plugin = find_plugin(app, route.plugin);
      if (!plugin || !plugin->handle) {
        resolver.reject_text("plugin " + route.plugin + " not found");
        return;
      }
      Invoke invoke{route.command, std::move(call.payload), ref, resolver, std::move(entries)};
      const bool handled = run_handler(
          call.command, [&] { return plugin->handle(route.command, std::move(invoke)); });
      if (!handled) resolver.reject_text(command_not_found(call.command));
      return;
    }
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  // Returning without answering lets WebKit settle the isolated world's promise with
  // `undefined`, which the isolated world passes on to nobody.
  auto* connection = static_cast<Connection*>(data);
  const std::shared_ptr<AppHandle::State> app = connection->app.lock();
  if (!app || !jsc_value_is_string(value)) return TRUE;
  GCharPtr text(jsc_value_to_string(value));
  if (!text) return TRUE;

  Message message = parse_message(text.get(), app->invoke_key);
  text.reset();
  if (std::holds_alternative<Dropped>(message)) return TRUE;
  JSCContext* context = jsc_value_get_context(value);
  if (auto* bad = std::get_if<Malformed>(&message)) {
    channel_for("(malformed)", reply, context)->settle(error_envelope(bad->error));
    return TRUE;
  }
  Call& call = std::get<Call>(message);
  auto channel = channel_for(call.command, reply, context);
  dispatch(*app, connection->ref, std::move(call), channel);
  return TRUE;
}

}  // namespace

void add_top_frame_script(WebKitUserContentManager* content, const std::string& source,
                          const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::shared_ptr<AppHandle::State> running_app() {
  std::lock_guard<std::mutex> lock(app_mutex);
  return app_slot.lock();
}

void attach(const std::shared_ptr<AppHandle::State>& app, WebKitWebView*,
            WebKitUserContentManager* content, const WebviewRef& ref) {
  {
    std::lock_guard<std::mutex> lock(app_mutex);
    app_slot = app;
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kMessageHandler, kScriptWorld))
    fatal("the host bridge's message handler could not be registered");
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_script_message), new Connection{app, ref},
      [](gpointer data, GClosure*) { delete static_cast<Connection*>(data); }, GConnectFlags(0));

  // Scripts of one injection time run in the order they were added: the relay first, so that
  // it listens before the page-world bridge exists, then the bridge, then the plug-ins.
  add_top_frame_script(content, isolated_world_script(), kScriptWorld);
  add_top_frame_script(content, page_world_script(app->invoke_key), nullptr);
  for (const Plugin& plugin : app->plugins)
    if (!plugin.page_script.empty()) add_top_frame_script(content, plugin.page_script, nullptr);
}

}  // namespace shell::bridge
