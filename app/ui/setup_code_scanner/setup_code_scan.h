#pragma once
// What the scanner page answers when it closes: a decoded document, or the
// wish to open a setup file instead.

#include <optional>

#include "app/data/setup_document.h"

namespace tw::ui {

struct SetupCodeScan {
  std::optional<data::SetupDocument> document{};
  bool openFile = false;
};

}  // namespace tw::ui
