// The package information and the version parser it needs.
#pragma once

#include <optional>
#include <string_view>

#include "shell/shell.h"

namespace app {

// The maker, as the package information and the executable's version block name it.
inline constexpr std::string_view kAuthors = "HALVOREN";
// One line about the program, as the package information and the Debian package give it.
inline constexpr std::string_view kDescription = "Vessik App \u2013 HALVOREN";

// Parses a version by the rules of Semantic Versioning 2.0.0: numeric major.minor.patch
// without leading zeros, then an optional "-" pre-release and an optional "+" build part,
// each a dot-separated list of non-empty [0-9A-Za-z-] identifiers (numeric pre-release
// identifiers again without leading zeros). std::nullopt for anything else, and for a
// number that does not fit in 64 bits.
std::optional<shell::SemVer> parse_semver(std::string_view text);  // package_info_version.cpp

// The package information for this configuration. The version text is fixed at build time,
// so a text that does not parse is a broken build and ends the process.
shell::PackageInfo package_info(const shell::AppConfig& config);

}  // namespace app
