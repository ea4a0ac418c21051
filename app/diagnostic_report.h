// The plain-text report a user hands to their server's admin when
// something fails: versions, the macOS version, the tunnel's state,
// interface, MTU, endpoint, DNS, handshake age, counters, the external
// IPv4 address, each site exception with its state and error, the helper's
// `doctor` line and the last lines of the activity log.
//
// Never a key: any text that looks like one (44 characters of base64
// ending in "=") is replaced, and any line of the form "<Key> = <value>"
// that a profile has is dropped, wherever it came from. Without addresses
// the endpoint and the external address are left out, and their values are
// replaced wherever else they appear.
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
  QString systemVersion;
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
