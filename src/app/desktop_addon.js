// Vessik desktop add-on. The main window runs this in every main-frame document before the
// document's own scripts. It opens outside addresses in the default browser, relays the
// portal's server functions through the shell, and restyles web pages as a desktop window.
// Nothing that fails in here may reach the page, so every entry point swallows its errors.
(function () {
  "use strict";
  var w = window, d = document;
  try {
    if (w.__vessikWin) return;
    w.__vessikWin = 1;
  } catch (e) {
    return;
  }

  // Replaced with the portal origin (no final "/") when the program hands out this script.
  var VD = "@VESSIK_PORTAL_ORIGIN@";
  var SITE = "https://halvoren.example";
  var WEB = /^https?:$/, LOCAL = /(^|\.)localhost$/, RELAY = /^\/(api|\.netlify)\//;

  // Pages load after us and may replace these globals; the add-on keeps the originals.
  var URL_ = w.URL, Headers_ = w.Headers, Response_ = w.Response, atob_ = w.atob;
  var setTimeout_ = w.setTimeout, Observer_ = w.MutationObserver;
  var savedOpen = w.open, savedFetch = w.fetch;

  function safe(f) {
    return function () {
      try {
        return f.apply(this, arguments);
      } catch (e) {}
    };
  }

  function later(f, ms) {
    try {
      setTimeout_.call(w, safe(f), ms);
    } catch (e) {}
  }

  function inv(c, a) {
    return w.__SHELL_INTERNALS__.invoke(c, a);
  }

  function ext(u) {
    var p;
    try {
      p = new URL_(u, location.href);
    } catch (e) {
      return null;
    }
    return WEB.test(p.protocol) && !LOCAL.test(p.hostname) ? p.href : null;
  }

  function openExt(u) {
    try {
      var p = inv("plugin:opener|open_url", { url: u });
      // A refused open must show nowhere, not even as an unhandled rejection on the page.
      if (p && typeof p.then === "function") p.then(null, function () {});
    } catch (e) {}
  }

  try {
    w.open = function (u) {
      var x = null;
      try {
        x = ext(u);
      } catch (e) {}
      if (x) {
        openExt(x);
        return null;
      }
      return savedOpen.apply(w, arguments);
    };
  } catch (e) {}

  try {
    d.addEventListener(
      "click",
      safe(function (e) {
        var t = e.target;
        if (!t || typeof t.closest !== "function") return;
        var a = t.closest("a[href]");
        if (!a || t.closest(".hvl")) return;
        var x = ext(a.getAttribute("href"));
        if (x && !a.hasAttribute("download")) {
          e.preventDefault();
          openExt(x);
        }
      }),
      true
    );
  } catch (e) {}

  // Bodies whose status forbids content; the relay still decodes one, always empty for these.
  var NO_BODY = { 204: 1, 205: 1, 304: 1 };

  function toResponse(r) {
    var t = atob_.call(w, r.body), n = t.length, bytes = new Uint8Array(n);
    for (var i = 0; i < n; i++) bytes[i] = t.charCodeAt(i);
    var body = NO_BODY[r.status] && n === 0 ? null : bytes;
    return new Response_(body, { status: r.status, headers: r.headers });
  }

  function relay(input, init) {
    var s = typeof input === "string" ? input : input && input.url ? input.url : String(input);
    var p = new URL_(s, location.href);
    if (p.origin !== location.origin || !RELAY.test(p.pathname)) return null;
    var o = init || {};
    var method = (o.method || (input && input.method) || "GET").toUpperCase();
    var body = typeof o.body === "string" ? o.body : null;
    var headers = {};
    try {
      new Headers_(o.headers || {}).forEach(function (v, k) {
        headers[k] = v;
      });
    } catch (e) {
      headers = {};
    }
    var call = inv("vd_fetch", { url: VD + p.pathname + p.search, method: method, body: body, headers: headers });
    return call.then(toResponse);
  }

  if (typeof savedFetch === "function") {
    try {
      w.fetch = function (input, init) {
        var pending = null;
        try {
          pending = relay(input, init);
        } catch (e) {
          pending = null;
        }
        return pending || savedFetch.apply(this, arguments);
      };
    } catch (e) {}
  }

  var CSS =
    ".back,.hv-back,.hv-wa{display:none!important}" +
    "body{padding:0!important;background:#1C1C1E!important;background-image:none!important;display:block!important;min-height:100vh}" +
    ".win{width:100%!important;max-width:none!important;min-height:100vh;border-radius:0!important;box-shadow:none!important}" +
    ".tb .l{display:none!important}" +
    ".win{display:flex!important;flex-direction:column}" +
    ".win>.body{flex:1}" +
    ".hvl{cursor:pointer;display:inline-block;perspective:700px;line-height:0;vertical-align:middle}" +
    ".hvl .flip{display:grid;place-items:center start;transform-style:preserve-3d}" +
    ".hvl .face{grid-area:1/1;width:auto!important;max-width:none!important}" +
    ".hvl .face.mark{justify-self:center;opacity:0}" +
    ".hvl.hv-spin .flip{animation:hvspin .85s linear forwards}" +
    ".hvl.hv-spin .word{animation:hvhideA .85s linear forwards}" +
    ".hvl.hv-spin .mark{animation:hvshowA .85s linear forwards}" +
    ".hvl.hv-unspin .flip{animation:hvspinBack .85s linear forwards}" +
    ".hvl.hv-unspin .word{animation:hvshowB .85s linear forwards}" +
    ".hvl.hv-unspin .mark{animation:hvhideB .85s linear forwards}" +
    "@keyframes hvspin{from{transform:rotateY(0)}to{transform:rotateY(360deg)}}" +
    "@keyframes hvspinBack{from{transform:rotateY(360deg)}to{transform:rotateY(0)}}" +
    "@keyframes hvhideA{0%,24.9%{opacity:1}25%,100%{opacity:0}}" +
    "@keyframes hvshowA{0%,24.9%{opacity:0}25%,100%{opacity:1}}" +
    "@keyframes hvhideB{0%,74.9%{opacity:1}75%,100%{opacity:0}}" +
    "@keyframes hvshowB{0%,74.9%{opacity:0}75%,100%{opacity:1}}";

  // The platform the program runs on, which the desktop wording names where the page names the
  // web, a browser or a list of platforms.
  var PLATFORM = "Linux";

  // Web and Mac wording becomes the desktop program's wording; applied in this order, each to
  // the result of the one before.
  var FIXES = [
    [/Version 1\.0(\.[01])?(?![.\d])/g, "Version 1.0.0"],
    [/(Version [0-9.]+) \u00b7 (Web|Browser)\b/g, "$1 \u00b7 " + PLATFORM],
    [/Webversion[.:]\s*/g, ""],
    [/ Die Mac-App [^.]*\./g, ""],
    [/in (diesem|deinem) Browser/g, "auf diesem PC"],
    [/ im Browser/g, " in der App"],
    [/ \(Internet oder Browser blockiert die Anfrage\)/g, " (bitte Internet pr\u00fcfen)"],
    [/ und Chrome oder Safari nutzen/g, ""],
    [/\u00b7 Windows \u00b7 macOS/g, "\u00b7 " + PLATFORM],
    [/\u00b7 macOS \u00b7 Windows/g, "\u00b7 " + PLATFORM],
    [/^(\s*)(Web|Browser|macOS) \u00b7 (\d+\.\d+(\.\d+)?)(\s*)$/, "$1" + PLATFORM + " \u00b7 1.0.0$5"],
    [/Browser-Version/g, PLATFORM + "-Version"],
    [/\s*[^.!?\n]*Mac-App[^.!?\n]*[.!?]/g, ""],
  ];

  function fix(n) {
    var walker = d.createTreeWalker(n, NodeFilter.SHOW_TEXT), t;
    while ((t = walker.nextNode())) {
      var s = t.data, r = s;
      for (var i = 0; i < FIXES.length; i++) r = r.replace(FIXES[i][0], FIXES[i][1]);
      if (r !== s) t.data = r;
    }
  }

  var important = "important";

  function chrome() {
    var b = d.body, all = b.querySelectorAll("*"), dots = [];
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (getComputedStyle(el).backgroundColor === "rgb(255, 95, 87)" && el.offsetWidth <= 16) dots.push(el);
    }
    dots.forEach(function (dot) {
      var parent = dot.parentElement;
      if (parent && parent.childElementCount <= 4) parent.style.setProperty("display", "none", important);
      for (var x = dot; x && x !== b; x = x.parentElement) {
        var cs = getComputedStyle(x);
        var framed = parseFloat(cs.borderTopLeftRadius) > 0 || cs.boxShadow !== "none";
        if (framed && x.offsetWidth > 500) {
          x.style.setProperty("border-radius", "0", important);
          x.style.setProperty("box-shadow", "none", important);
          x.style.setProperty("max-width", "none", important);
          x.style.setProperty("width", "100%", important);
          x.style.setProperty("margin", "0", important);
        }
      }
    });
    b.style.setProperty("padding", "0", important);
    b.style.setProperty("margin", "0", important);
  }

  function logoSpin() {
    if (d.querySelector(".hvl")) return;
    var imgs = d.querySelectorAll("img"), img = null;
    for (var i = 0; i < imgs.length && !img; i++) {
      var c = imgs[i];
      if (c.closest(".hvl,.f,footer")) continue;
      var box = c.getBoundingClientRect(), src = c.getAttribute("src") || "";
      if (!(box.height > 0 && box.top < 140)) continue;
      if (src.indexOf("logo-word-white") >= 0 || (src.indexOf("data:image") === 0 && box.width > 3.5 * box.height)) img = c;
    }
    if (!img) return;
    var h = img.height || 14;
    var outer = d.createElement("span"), flip = d.createElement("span"), mark = d.createElement("img");
    outer.className = "hvl";
    flip.className = "flip";
    var wordSrc = img.getAttribute("src");
    mark.src =
      wordSrc.indexOf("logo-word-white") >= 0
        ? wordSrc.replace("logo-word-white", "logo-mark-white")
        : "/assets/logo-mark-white.png";
    mark.alt = "";
    mark.className = "face mark";
    mark.style.height = h * 0.72 + "px";
    img.parentNode.insertBefore(outer, img);
    img.classList.add("face", "word");
    img.style.height = h + "px";
    flip.appendChild(img);
    flip.appendChild(mark);
    outer.appendChild(flip);
    outer.addEventListener("mouseenter", function () {
      outer.classList.remove("hv-unspin");
      outer.classList.add("hv-spin");
    });
    outer.addEventListener("mouseleave", function () {
      if (!outer.classList.contains("hv-spin")) return;
      outer.classList.remove("hv-spin");
      void outer.offsetWidth;
      outer.classList.add("hv-unspin");
    });
  }

  // Each step stands alone: a page without a head or body still gets the steps that apply.
  var steps = [
    function style() {
      var st = d.createElement("style");
      st.textContent = CSS;
      d.head.appendChild(st);
    },
    function chip() {
      d.querySelectorAll(".chip.b").forEach(function (el) {
        if (el.textContent.indexOf("Webversion") >= 0) el.textContent = PLATFORM + " \u00b7 1.0.0";
      });
    },
    function wording() {
      fix(d.body);
      new Observer_(
        safe(function (records) {
          records.forEach(function (rec) {
            rec.addedNodes.forEach(function (n) {
              if (n.nodeType === 1) fix(n);
              else if (n.nodeType === 3 && n.parentNode) fix(n.parentNode);
            });
          });
        })
      ).observe(d.body, { childList: true, subtree: true });
    },
    function windowChrome() {
      safe(chrome)();
      later(chrome, 600);
    },
    function logoClick() {
      d.addEventListener(
        "click",
        safe(function (e) {
          var t = e.target;
          if (t && typeof t.closest === "function" && t.closest(".hvl")) {
            e.preventDefault();
            e.stopPropagation();
            openExt(SITE);
          }
        }),
        true
      );
    },
    function singlePlayback() {
      d.addEventListener(
        "play",
        safe(function (e) {
          var t = e.target;
          if (!t || (t.nodeName !== "AUDIO" && t.nodeName !== "VIDEO")) return;
          d.querySelectorAll("audio,video").forEach(function (m) {
            if (m !== t && !m.paused) m.pause();
          });
        }),
        true
      );
    },
    function spin() {
      safe(logoSpin)();
      later(logoSpin, 800);
      later(logoSpin, 2500);
      d.addEventListener("click", function () {
        later(logoSpin, 300);
      });
    },
  ];

  function desktop() {
    steps.forEach(function (step) {
      safe(step)();
    });
  }

  var start = safe(function () {
    if (!w.__vessikCanvasApp) desktop();
  });
  try {
    if (d.readyState === "loading") d.addEventListener("DOMContentLoaded", start);
    else start();
  } catch (e) {}
})();
