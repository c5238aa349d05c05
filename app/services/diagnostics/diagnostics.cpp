#include "app/services/diagnostics/diagnostics.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tw::app {
namespace {

// Tested in this order; the first word found anywhere in the lower-cased
// text decides. "http" comes before the file words so that an error naming
// an address counts as a network failure, and "credential" before "account".
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kCategoryRules{{
    {"socket", "network"},
    {"timeout", "network"},
    {"connection", "network"},
    {"http", "network"},
    {"credential", "credentials"},
    {"password", "credentials"},
    {"unauthorized", "credentials"},
    {"forbidden", "credentials"},
    {"file", "files"},
    {"folder", "files"},
    {"directory", "files"},
    {"path", "files"},
    {"/", "files"},
    {"account", "configuration"},
    {"provider", "configuration"},
}};

// ASCII only: every rule word is ASCII, and other letters stay as they are.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view errorCategory(std::string_view text) {
  std::string lower = lowerAscii(text);
  for (const auto& [word, category] : kCategoryRules)
    if (lower.find(word) != std::string::npos) return category;
  return "other";
}

// The items in order of first appearance joined by ", "; "none" when empty.
std::string distinctList(const std::vector<std::string_view>& items) {
  std::vector<std::string_view> seen;
  for (auto item : items)
    if (std::find(seen.begin(), seen.end(), item) == seen.end()) seen.push_back(item);
  if (seen.empty()) return "none";
  std::string out;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i) out += ", ";
    out += seen[i];
  }
  return out;
}

}  // namespace

std::string buildDiagnostics(std::string_view appVersion, const std::vector<std::string>& errors, int64_t pairingCount,
                             const std::vector<data::ProviderKind>& kinds) {
  std::vector<std::string_view> kindNames;
  for (auto kind : kinds) kindNames.push_back(data::kProviderKindNames.name(kind));
  std::vector<std::string_view> categories;
  for (const auto& error : errors) categories.push_back(errorCategory(error));

  std::string text = "Tarnwicker diagnostics\n";
  text += "App version: ";
  text += appVersion;
  text += "\nOS: windows\n";
  text += "Provider: " + distinctList(kindNames) + "\n";
  text += "Pairings: " + std::to_string(pairingCount) + "\n";
  text += "Errors: " + distinctList(categories);
  return text;
}

}  // namespace tw::app
