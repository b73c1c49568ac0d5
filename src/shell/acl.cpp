/*
 * Matches glob patterns and resolves one command call against the access table. resolve_access
 * first checks the command's denied entries. If any of them has a context that matches the call's
 * origin, the result is empty, whatever the labels are. Otherwise it returns each allowed entry
 * whose context matches and whose webview or window patterns match the labels.
 */
#include "shell/acl.h"

#include <algorithm>

namespace shell::acl {

// Greedy match with one back-tracking point: on a mismatch the last "*" takes one more
// character. Linear in space and at worst pattern length times text length in time.
bool Pattern::matches(std::string_view text) const {
  const std::string_view p = glob_;
  std::size_t pi = 0, ti = 0;
  std::size_t star = std::string_view::npos, star_ti = 0;
  while (ti < text.size()) {
    // A "*" records where it is and the text position where it starts; at first it matches the
    // empty run.
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_ti = ti;
    } else if (pi < p.size() && p[pi] == text[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++star_ti;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

namespace {

bool context_matches(const ExecutionContext& ctx, const CallOrigin& origin) {
  // A local context matches only a local origin, and a remote context only a remote one.
  if (ctx.local || origin.local) return ctx.local && origin.local;
  // A remote context without a URL pattern matches no origin.
  return ctx.remote_url && ctx.remote_url->matches(origin.url);
}

bool any_matches(const std::vector<Pattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const Pattern& p) { return p.matches(label); });
}

}  // namespace

std::vector<ResolvedCommand> resolve_access(const Table& table, std::string_view command,
                                            std::string_view window_label,
                                            std::string_view webview_label,
                                            const CallOrigin& origin) {
  const std::string key(command);
  if (auto denied = table.denied_commands.find(key); denied != table.denied_commands.end()) {
    // Labels play no part here: a denied entry for a matching origin blocks the call in every
    // window and webview.
    for (const ResolvedCommand& entry : denied->second)
      if (context_matches(entry.context, origin)) return {};
  }
  std::vector<ResolvedCommand> result;
  auto allowed = table.allowed_commands.find(key);
  if (allowed == table.allowed_commands.end()) return result;
  for (const ResolvedCommand& entry : allowed->second) {
    if (!context_matches(entry.context, origin)) continue;
    if (any_matches(entry.webviews, webview_label) || any_matches(entry.windows, window_label))
      result.push_back(entry);
  }
  return result;
}

}  // namespace shell::acl
