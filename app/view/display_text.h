// Texts the sections compose from model values: byte counts, the last
// handshake, the echo service's host name and the first line of a message.
// Sizes and dates follow the given locale (the user's by default) and dates
// the local time zone.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>

namespace qv::display {

// Shown for a value that is not there.
inline const QString kMissing = QStringLiteral("—");

// A byte counter as a file size in decimal units (1 kB = 1000 bytes); an
// absent counter counts as 0. Counters beyond the largest signed 64-bit
// value are shown as that value.
QString byteCount(std::optional<std::uint64_t> bytes, const QLocale& locale = QLocale());

// The last handshake, seconds since 1970-01-01 00:00:00 UTC: "—" when
// absent, "Нет" below 1, else the instant as the locale's short date and
// time in the local time zone ("—" too for a number no date can hold).
QString handshake(std::optional<std::int64_t> seconds, const QLocale& locale = QLocale());

// The host name of the external-IPv4 echo service (the build setting
// QUORVANE_ECHO_URL, shared with the helper).
QString echoHost();
// The host name of a URL; empty when it has none.
QString hostOf(const QString& url);

// The text before the first line feed; all of it when there is none.
QString firstLine(const QString& text);

}  // namespace qv::display
