#pragma once
// One constexpr name table per enumeration that is stored or exchanged by
// name. Lookup by name is strict: an unknown name is an ArgumentError.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.h"

namespace tw {

template <class E, std::size_t N>
struct EnumNames {
  std::string_view typeName;
  std::array<std::pair<E, std::string_view>, N> entries;

  constexpr std::string_view name(E value) const {
    for (const auto& [v, n] : entries)
      if (v == value) return n;
    return {};
  }

  constexpr std::optional<E> tryParse(std::string_view text) const {
    for (const auto& [v, n] : entries)
      if (n == text) return v;
    return std::nullopt;
  }

  E parse(std::string_view text) const {
    if (auto v = tryParse(text)) return *v;
    throw ArgumentError(std::string(text), std::string(typeName), "No enum value with that name");
  }

  constexpr std::size_t size() const { return N; }
};

}  // namespace tw
