/*
 * Builds the two JavaScript sources injected into each web view: the page-world script that gives
 * pages __SHELL_INTERNALS__.invoke, and the isolated-world relay to the native message handler.
 * The scripts talk only through window CustomEvents. The page script dispatches "id:callText"
 * under the call event; the relay posts {url, call} to the handler and dispatches "id:answer"
 * under the reply event, which the page script matches against its pending calls. render fills the
 * shared placeholders with JSON-quoted names and the size limit, and only the page-world script
 * receives the key.
 */
#include "shell/bridge_scripts.h"

#include <nlohmann/json.hpp>

#include "shell/bridge_message.h"

namespace shell::bridge {
namespace {

// Runs before any script of the page. Everything it uses later is taken now, so that a page
// that replaces JSON, Promise or the event methods afterwards cannot redirect the bridge.
constexpr std::string_view kPageWorld = R"JS((function () {
  "use strict";
  var KEY = @KEY@, CALL = @CALL@, REPLY = @REPLY@, LIMIT = @LIMIT@;
  var w = window, apply = Reflect.apply, stringify = JSON.stringify, parse = JSON.parse;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
  var Custom = CustomEvent, P = Promise, AB = ArrayBuffer, U8 = Uint8Array;
  var isView = ArrayBuffer.isView, fromCharCode = String.fromCharCode, toBase64 = w.btoa;
  var subarray = Uint8Array.prototype.subarray;
  var indexOf = String.prototype.indexOf, slice = String.prototype.slice;
  var defineProperty = Object.defineProperty, freeze = Object.freeze;
  var pending = Object.create(null), next = 0;

  function base64(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i += 0x8000)
      s += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 0x8000]));
    return apply(toBase64, w, [s]);
  }

  function invoke(cmd, args) {
    return new P(function (resolve, reject) {
      var call = { key: KEY, cmd: cmd }, text;
      try {
        if (args instanceof AB) call.bytes = base64(new U8(args));
        else if (isView(args))
          call.bytes = base64(new U8(args.buffer, args.byteOffset, args.byteLength));
        else call.args = args;
        text = stringify(call);
      } catch (e) {
        reject("invalid host call: " + (e && e.message ? e.message : String(e)));
        return;
      }
      if (text.length > LIMIT) {
        reject("invalid host call: " + cmd + " is larger than " + LIMIT + " characters");
        return;
      }
      var id = ++next;
      pending[id] = { resolve: resolve, reject: reject };
      apply(dispatch, w, [new Custom(CALL, { detail: id + ":" + text })]);
    });
  }

  apply(listen, w, [REPLY, function (e) {
    var d = apply(detailOf, e, []);
    if (typeof d !== "string") return;
    var sep = apply(indexOf, d, [":"]);
    var id = apply(slice, d, [0, sep]);
    var p = sep > 0 ? pending[id] : undefined;
    if (!p) return;
    delete pending[id];
    var answer;
    try {
      answer = parse(apply(slice, d, [sep + 1]));
    } catch (err) {
      p.reject("invalid answer from the host");
      return;
    }
    if (answer && answer.ok === true) p.resolve(answer.value);
    else p.reject(answer ? answer.error : null);
  }, true]);

  var internals = {};
  defineProperty(internals, "invoke", { value: freeze(invoke), enumerable: true });
  defineProperty(w, "__SHELL_INTERNALS__", {
    value: freeze(internals), writable: false, configurable: false, enumerable: false
  });
})();
)JS";

// The only script in the bridge's world; pages cannot reach it, and `location` here is the
// document's own, whatever a page does to its copy of the globals.
constexpr std::string_view kIsolatedWorld = R"JS((function () {
  "use strict";
  var CALL = @CALL@, REPLY = @REPLY@, LIMIT = @LIMIT@;
  var handler = window.webkit.messageHandlers[@HANDLER@];
  window.addEventListener(CALL, function (e) {
    var d = e.detail;
    if (typeof d !== "string" || d.length > LIMIT + 32) return;
    var m = /^([1-9][0-9]{0,14}):/.exec(d);
    if (!m) return;
    var id = m[1];
    handler.postMessage(JSON.stringify({ url: location.href, call: d.slice(id.length + 1) }))
      .then(function (answer) {
        if (typeof answer === "string")
          window.dispatchEvent(new CustomEvent(REPLY, { detail: id + ":" + answer }));
      }, function () {});
  }, true);
})();
)JS";

// Searching resumes after the inserted text, so a replacement that contains the placeholder is not
// expanded again and cannot loop.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// A JSON dump of the string gives a quoted literal with quotes and backslashes escaped, so the
// value enters the script as a string literal and not as code.
std::string quoted(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

std::string render(std::string_view source) {
  std::string s(source);
  replace_all(s, "@CALL@", quoted(kCallEvent));
  replace_all(s, "@REPLY@", quoted(kReplyEvent));
  replace_all(s, "@HANDLER@", quoted(kMessageHandler));
  // A character of the page's text takes at most three bytes in the host's UTF-8.
  replace_all(s, "@LIMIT@", std::to_string(kMaxCallBytes / 3));
  return s;
}

}  // namespace

// The key is inserted after render, so its text is never scanned for the other placeholders.
std::string page_world_script(std::string_view invoke_key) {
  std::string s = render(kPageWorld);
  replace_all(s, "@KEY@", quoted(invoke_key));
  return s;
}

// The isolated-world source has no @KEY@, so the key never appears in it.
std::string isolated_world_script() { return render(kIsolatedWorld); }

}  // namespace shell::bridge
