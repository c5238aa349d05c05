/*
 * Converts between typed size text and a byte count. Parsing normalises the text, splits it into
 * number and unit with one pattern, scales the number as a double and rounds it, and every refusal
 * goes through one throwing helper. Formatting goes the other way, choosing a decimal unit by
 * magnitude and writing the fraction without an exponent, because the parser's pattern has no
 * place for one.
 */
#include "app/ui/filter_rule_form/byte_size.h"

#include <QRegularExpression>
#include <QString>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/errors.h"

namespace tw::ui {
namespace {

[[noreturn]] void notAByteSize() {
  throw ByteSizeError();
}

// Expects the lower-cased unit captured by the pattern; a missing unit counts as plain bytes.
double unitFactor(const QString& unit) {
  if (unit.isEmpty() || unit == "b") return 1;
  if (unit == "kb") return 1e3;
  if (unit == "mb") return 1e6;
  if (unit == "gb") return 1e9;
  if (unit == "kib") return 1024.0;
  if (unit == "mib") return 1024.0 * 1024;
  return 1024.0 * 1024 * 1024;  // gib: the pattern admits nothing else
}

// Shortest decimal text that reads back as `value`, never in exponent form,
// with ".0" when whole.
std::string shortestDecimal(double value) {
  char buffer[64];
  // Without a precision argument to_chars writes the fewest digits that restore the same double,
  // so 1.5 stays "1.5" and 2 becomes "2", which gets its ".0" below.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::optional<int64_t> parseByteSize(std::string_view text) {
  const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower();
  if (t.isEmpty()) return std::nullopt;
  // Anchored at both ends, so signs, exponents, a bare ".5" and trailing text are refused.
  static const QRegularExpression pattern(QStringLiteral("\\A([0-9]+(?:\\.[0-9]+)?)\\s*(b|kb|mb|gb|kib|mib|gib)?\\z"));
  const QRegularExpressionMatch m = pattern.match(t);
  if (!m.hasMatch()) notAByteSize();
  const std::string number = m.captured(1).toStdString();
  double value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || ptr != number.data() + number.size() || !std::isfinite(value)) notAByteSize();
  // "1.5 GiB" gives 1.5 * 1073741824 = 1610612736.
  const double bytes = std::round(value * unitFactor(m.captured(2)));  // halves away from zero
  // 2^63 is the first double beyond the range; every double below it fits.
  if (!std::isfinite(bytes) || bytes >= 9223372036854775808.0) notAByteSize();
  return static_cast<int64_t>(bytes);
}

std::string formatByteSize(std::optional<int64_t> bytes) {
  if (!bytes) return {};
  const int64_t n = *bytes;
  if (n >= 1000000000) return shortestDecimal(static_cast<double>(n) / 1e9) + " GB";
  if (n >= 1000000) return shortestDecimal(static_cast<double>(n) / 1e6) + " MB";
  if (n >= 1000) return shortestDecimal(static_cast<double>(n) / 1e3) + " KB";
  return std::to_string(n);
}

}  // namespace tw::ui
