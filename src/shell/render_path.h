// How web views draw: through WebKit's accelerated compositing on the GPU, or in software
// without it when the only GL renderer is a software rasteriser.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace shell {

struct GlRenderer {
  bool found = false;  // an EGL display and a GL ES context could be made
  std::string name;    // GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"
};

// Starts finding the GL renderer on a thread of its own; call once, early.
void start_renderer_probe();

// How long the first web view waits for the probe.
inline constexpr std::chrono::milliseconds kRendererProbeLimit{2000};

// The renderer found (waits for the probe, at most `limit`; starts it when nobody did), or
// null when the probe has not answered by then.
const GlRenderer* gl_renderer(std::chrono::milliseconds limit);

// Whether `renderer` rasterises on the CPU.
bool is_software_renderer(const GlRenderer& renderer);

// Whether web views should use accelerated compositing on this machine; nothing when the
// probe did not answer in time, and WebKit's default stands.
std::optional<bool> use_accelerated_compositing();

}  // namespace shell
