// The web view's rendering path. WebKitGTK composites pages on the GPU by default. With a
// software GL renderer (llvmpipe or softpipe: virtual machines, remote desktops, machines
// without a GPU driver) every frame of a page animation is then rasterised, uploaded as GL
// textures and composited by that renderer on the CPU; a small animated canvas keeps about a
// core busy. Drawing without accelerated compositing paints only what changed, straight
// into the window, at a fraction of the cost. On a hardware renderer compositing stays on.
//
// The renderer is read the way the web process will meet it: a surfaceless EGL display
// (the platform the web process renders on when it is given no window) and a GL ES
// context, whose GL_RENDERER names the rasteriser. Making the display loads the GL driver,
// which takes tens of milliseconds, so it runs on a thread of its own from the program's
// start and is ready long before the first web view is made. The probe ends its display
// before anything of WebKit exists: EGL hands out one display per platform, and ending it
// later could end WebKit's own. A wedged driver can keep eglInitialize from returning at all;
// the first web view waits for the answer only so long, and past that keeps WebKit's default.
#include "shell/render_path.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glib.h>

#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/ascii.h"

namespace shell {
namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned);

bool has_extension(const char* list, std::string_view name) {
  if (!list) return false;
  for (std::string_view rest(list); !rest.empty();) {
    size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

EGLDisplay open_display() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display && has_extension(client, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d =
        get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY) return d;
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

GlRenderer probe() {
  GlRenderer r;
  EGLDisplay display = open_display();
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return r;
  const char* ext = eglQueryString(display, EGL_EXTENSIONS);
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!has_extension(ext, "EGL_KHR_no_config_context")) {
    const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    eglChooseConfig(display, want, &config, 1, &count);
  }
  EGLContext context = EGL_NO_CONTEXT;
  if (eglBindAPI(EGL_OPENGL_ES_API)) {
    const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, attrs);
  }
  // Without a surface the context needs EGL_KHR_surfaceless_context; every current Mesa
  // driver has it.
  if (context != EGL_NO_CONTEXT &&
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
    if (name) {
      r.found = true;
      r.name = reinterpret_cast<const char*>(name);
    }
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  eglTerminate(display);
  eglReleaseThread();
  return r;
}

std::once_flag started;
std::shared_future<GlRenderer> result;

}  // namespace

void start_renderer_probe() {
  std::call_once(started, [] {
    std::promise<GlRenderer> answer;
    result = answer.get_future().share();
    // Detached: a probe stuck in the driver must keep nobody waiting, not even at the end.
    std::thread([answer = std::move(answer)]() mutable { answer.set_value(probe()); }).detach();
  });
}

const GlRenderer* gl_renderer(std::chrono::milliseconds limit) {
  start_renderer_probe();
  if (result.wait_for(limit) != std::future_status::ready) return nullptr;
  return &result.get();
}

bool is_software_renderer(const GlRenderer& renderer) {
  const std::string name = vk::ascii_lower(renderer.name);
  for (std::string_view soft :
       {"llvmpipe", "softpipe", "software", "swrast", "swiftshader", "basic render driver"})
    if (name.find(soft) != std::string::npos) return true;
  return false;
}

std::optional<bool> use_accelerated_compositing() {
  static const std::optional<bool> accelerated = []() -> std::optional<bool> {
    const GlRenderer* r = gl_renderer(kRendererProbeLimit);
    if (!r) {
      g_log("shell", G_LOG_LEVEL_DEBUG,
            "GL renderer unknown: EGL did not answer within %lld ms; keeping WebKit's default "
            "drawing",
            static_cast<long long>(kRendererProbeLimit.count()));
      return std::nullopt;
    }
    // No GL at all: WebKit cannot composite on the GPU either.
    bool on = r->found && !is_software_renderer(*r);
    g_log("shell", G_LOG_LEVEL_DEBUG, "GL renderer \"%s\": %s", r->found ? r->name.c_str() : "none",
          on ? "accelerated compositing" : "drawing without accelerated compositing");
    return on;
  }();
  return accelerated;
}

}  // namespace shell
