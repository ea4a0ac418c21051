// The plain-text report a user hands to their server's admin when
// something fails: versions, the system's name and version, the tunnel's
// state, interface, MTU, endpoint, DNS, handshake age ("42 с назад";
// "только что" for an age of 0 s or for a handshake ahead of the Mac's
// clock; "нет" when there was none), counters, the external IPv4 address,
// each site exception with its state and error, the helper's `doctor` lines
// and the last lines of the activity log (the heading says how many).
//
// Never a key: any text that looks like one (44 characters of base64 ending
// in "=", which decodes to 32 bytes whatever its last character's unused
// bits) is replaced, and every line of the form "<Key> = <value>" or
// "[Section]" that a profile has is dropped, wherever it came from: a value
// of several lines (a helper's error) is taken line by line, and a value
// left with no line shows as missing. Without addresses the endpoint and
// the external address are left out, and their values are replaced
// wherever else they appear.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "vpn_status.h"

namespace qv {

struct ReportInput {
  QString appVersion;
  QString helperVersion;  // empty: not known
  QString systemVersion;  // the system's name and version ("macOS 14.5")
  QDateTime at;           // when the report was made (UTC)
  std::optional<VPNStatus> status;
  QString label;          // the state word
  std::optional<QString> externalIP;
  QList<SiteException> exceptions;
  QString doctor;         // what `quorvane doctor` printed
  QStringList logTail;    // the last lines of the activity log
};

inline constexpr int kReportLogLines = 20;

QString diagnosticReport(const ReportInput& in, bool withAddresses);

}  // namespace qv
