#include "display_text.h"

#include <QDateTime>
#include <QUrl>
#include <cmath>
#include <limits>

#include "desktop_platform.h"

#include "shared/build_config.h"

namespace qv::display {

QString byteCount(std::optional<std::uint64_t> bytes, const std::optional<QLocale>& locale) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
  const std::uint64_t value = std::min(bytes.value_or(0), kMax);
  if (!locale) {
    if (auto text = platform::systemByteCount(static_cast<qint64>(value))) return *text;
  }
  return fileSize(value, locale.value_or(QLocale()));
}

QString fileSize(std::uint64_t bytes, const QLocale& locale) {
  const bool russian = locale.language() == QLocale::Russian;
  QLocale numbers = locale;
  numbers.setNumberOptions(QLocale::OmitGroupSeparator);
  if (bytes == 0 && !russian) return QStringLiteral("Zero KB");
  if (bytes < 1000) {
    QString unit;
    if (!russian) {
      unit = bytes == 1 ? QStringLiteral("byte") : QStringLiteral("bytes");
    } else {
      // One byte, few: 2-4 (not 12-14) "байта"; many and one alike "байт".
      const std::uint64_t lastTwo = bytes % 100;
      const std::uint64_t last = bytes % 10;
      const bool few = last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14);
      unit = few ? QStringLiteral("байта") : QStringLiteral("байт");
    }
    return numbers.toString(static_cast<qulonglong>(bytes)) + QLatin1Char(' ') + unit;
  }
  static const char* const kEnglish[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const char* const kRussian[] = {"КБ", "МБ", "ГБ", "ТБ", "ПБ", "ЭБ"};
  constexpr int kUnits = 6;
  // The unit is chosen after rounding: 999 999 bytes are "1 MB", not
  // "1000 KB".
  int unit = 0;
  double value = static_cast<double>(bytes) / 1000.0;
  auto decimals = [](int u) { return u == 0 ? 0 : (u == 1 ? 1 : 2); };
  auto rounded = [&](double v, int u) {
    const double scale = std::pow(10.0, decimals(u));
    return std::round(v * scale) / scale;
  };
  while (unit + 1 < kUnits && rounded(value, unit) >= 1000.0) {
    value /= 1000.0;
    ++unit;
  }
  QString number = numbers.toString(rounded(value, unit), 'f', decimals(unit));
  if (decimals(unit) > 0) {
    const QString point = numbers.decimalPoint();
    while (number.endsWith(QLatin1Char('0'))) number.chop(1);
    if (number.endsWith(point)) number.chop(point.size());
  }
  return number + QLatin1Char(' ') + QString::fromUtf8(russian ? kRussian[unit] : kEnglish[unit]);
}

QString rates(double rxPerSecond, double txPerSecond) {
  auto perSecond = [](double bytes) {
    return byteCount(static_cast<std::uint64_t>(std::llround(std::max(0.0, bytes)))) + QStringLiteral("/с");
  };
  return QStringLiteral("Приём ") + perSecond(rxPerSecond) + QStringLiteral(", передача ") + perSecond(txPerSecond);
}

QString handshake(std::optional<std::int64_t> seconds, const QLocale& locale) {
  if (!seconds) return kMissing;
  if (*seconds < 1) return QStringLiteral("Нет");
  const QDateTime at = QDateTime::fromSecsSinceEpoch(*seconds);
  if (!at.isValid()) return kMissing;  // beyond what a date can hold
  return locale.toString(at, QLocale::ShortFormat);
}

QString hostOf(const QString& url) { return QUrl(url).host(); }

QString echoHost() { return hostOf(QString::fromUtf8(kEchoURL)); }

QString firstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0); }

}  // namespace qv::display
