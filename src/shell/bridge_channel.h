// The answer channel of one host call: whatever thread answers, the answer reaches the page
// once, on the main thread. A channel dropped unanswered rejects the call itself, so that no
// page waits forever on a command that lost its resolver.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell {

struct InvokeResolver::Channel {
  // `deliver` gets the answer envelope text (see ok_envelope) on the main thread.
  Channel(std::string command, std::function<void(std::string)> deliver)
      : command_(std::move(command)), deliver_(std::move(deliver)) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The first call wins; later ones are ignored.
  void settle(std::string envelope);
  bool settled() const { return settled_.load(); }

 private:
  std::string command_;
  std::function<void(std::string)> deliver_;
  std::atomic<bool> settled_{false};
};

namespace bridge {

// {"ok":true,"value":<json_text>} and {"ok":false,"error":<error>}: what the page-world
// bridge turns into a resolved or a rejected promise.
std::string ok_envelope(std::string_view json_text);
std::string error_envelope(const Json& error);

}  // namespace bridge
}  // namespace shell
