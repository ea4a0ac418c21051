#include "display_text.h"

#include <QDateTime>
#include <QUrl>
#include <limits>

#include "shared/build_config.h"

namespace qv::display {

QString byteCount(std::optional<std::uint64_t> bytes, const QLocale& locale) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
  const std::uint64_t value = std::min(bytes.value_or(0), kMax);
  return locale.formattedDataSize(static_cast<qint64>(value), 2, QLocale::DataSizeSIFormat);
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
