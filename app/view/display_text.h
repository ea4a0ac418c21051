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

// A byte counter as a file size, the way the system writes one: without a
// locale the system's own formatter where there is one (a Mac's), else
// fileSize in the user's locale; with a locale, fileSize in it. An absent
// counter counts as 0; counters beyond the largest signed 64-bit value are
// shown as that value.
QString byteCount(std::optional<std::uint64_t> bytes, const std::optional<QLocale>& locale = std::nullopt);

// A file size as a Mac writes it in the locale's language (Russian, else
// English): bytes below 1000 as a count with the language's plural form
// ("2 байта", "5 байт", "1 byte"; "Zero KB" in English), then decimal units
// (KB, MB, GB, TB, PB, EB; КБ, МБ, ГБ, ТБ, ПБ, ЭБ) with no decimals for KB,
// one for MB and two from GB on, trailing zeros dropped.
QString fileSize(std::uint64_t bytes, const QLocale& locale);

// "Приём 1,2 МБ/с, передача 40 КБ/с": the rates as byte counts per second
// (see byteCount).
QString rates(double rxPerSecond, double txPerSecond);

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
