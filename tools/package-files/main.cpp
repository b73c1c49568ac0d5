// Build-time generator of the files that install the program on a Linux desktop (desktop
// entry, AppStream data, the Debian changelog and CPack's settings): it fills the
// templates in packaging/ with the built-in configuration, so that a name, the identifier
// or the version is written in one place only.
//
//   package-files <template> <output> [<template> <output> ...]
//
// A template names a value as @KEY@; a key it does not know fails the build rather than
// leaving the marker in an installed file.
#include <fstream>
#include <iostream>
#include <iterator>
#include <cstdio>
#include <map>
#include <regex>
#include <string>

#include "app/app_config.h"
#include "app/package_info.h"

namespace {

// The maker's web domain: the identifier's first two labels in the opposite order.
std::string maker_domain(const std::string& identifier) {
  const auto first = identifier.find('.');
  const auto second = identifier.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  return identifier.substr(first + 1, second - first - 1) + "." + identifier.substr(0, first);
}

std::map<std::string, std::string> values() {
  const shell::AppConfig config = app::app_config();
  return {
      {"PRODUCT_NAME", config.product_name},
      {"VERSION", config.version},
      {"IDENTIFIER", config.identifier},
      {"AUTHORS", std::string(app::kAuthors)},
      {"DESCRIPTION", std::string(app::kDescription)},
      {"MAKER_DOMAIN", maker_domain(config.identifier)},
  };
}

bool fill_template(const std::string& in, const std::string& out,
          const std::map<std::string, std::string>& known) {
  std::ifstream file(in, std::ios::binary);
  if (!file) {
    std::cerr << "package-files: cannot read " << in << "\n";
    return false;
  }
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  static const std::regex marker("@([A-Z_]+)@");
  std::string result;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), marker), end; it != end; ++it) {
    const auto value = known.find((*it)[1].str());
    if (value == known.end() || value->second.empty()) {
      std::cerr << "package-files: " << in << " names an unknown value " << it->str() << "\n";
      return false;
    }
    result.append(last, (*it)[0].first);
    result += value->second;
    last = (*it)[0].second;
  }
  result.append(last, text.cend());
  std::ofstream target(out + ".tmp", std::ios::binary | std::ios::trunc);
  target << result;
  target.close();
  if (!target || std::rename((out + ".tmp").c_str(), out.c_str()) != 0) {
    std::cerr << "package-files: cannot write " << out << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::cerr << "usage: package-files <template> <output> [<template> <output> ...]\n";
    return 2;
  }
  const auto known = values();
  for (int i = 1; i + 1 < argc; i += 2)
    if (!fill_template(argv[i], argv[i + 1], known)) return 1;
  return 0;
}
