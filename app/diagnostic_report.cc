#include "diagnostic_report.h"

#include <QRegularExpression>

namespace qv {
namespace {

const QString kMissing = QStringLiteral("—");
const QString kHidden = QStringLiteral("[скрыто]");

// What a WireGuard key looks like: 32 bytes in base64.
const QRegularExpression kKeyLike(QStringLiteral("[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]="));
// A profile line: a section ("[Interface]") or "<Name> = <value>"
// ("PrivateKey = …", "Jc = 4").
const QRegularExpression kProfileLine(
    QStringLiteral("^\\s*(\\[[A-Za-z]+\\]\\s*$|[A-Za-z][A-Za-z0-9]*\\s*=\\s*\\S)"));

QString hostOf(const QString& endpoint) {
  if (endpoint.startsWith(QLatin1Char('['))) return endpoint.section(QLatin1Char(']'), 0, 0).mid(1);
  const int colon = endpoint.lastIndexOf(QLatin1Char(':'));
  return colon > 0 ? endpoint.left(colon) : endpoint;
}

}  // namespace

QString diagnosticReport(const ReportInput& in, bool withAddresses) {
  QStringList lines;
  auto add = [&](const QString& name, const QString& value) {
    lines << name + QStringLiteral(": ") + (value.isEmpty() ? kMissing : value);
  };
  const auto& s = in.status;
  lines << QStringLiteral("Отчёт Quorvane, ") + in.at.toString(Qt::ISODate);
  add(QStringLiteral("Приложение"), in.appVersion);
  add(QStringLiteral("Помощник"), in.helperVersion);
  add(QStringLiteral("macOS"), in.systemVersion);
  add(QStringLiteral("Состояние"), in.label + (s && s->status ? QStringLiteral(" (") + *s->status + ')' : QString()));
  if (s && s->error) add(QStringLiteral("Ошибка"), *s->error);
  add(QStringLiteral("Интерфейс"), s ? s->interface.value_or(QString()) : QString());
  add(QStringLiteral("MTU"), s && s->mtu ? QString::number(*s->mtu) : QString());
  if (withAddresses) add(QStringLiteral("Сервер"), s ? s->endpoint.value_or(QString()) : QString());
  add(QStringLiteral("DNS"), s ? s->dns.value_or(QString()) : QString());
  QString handshake;
  if (s && s->lastHandshake) {
    handshake = *s->lastHandshake <= 0
                    ? QStringLiteral("нет")
                    : QString::number(in.at.toSecsSinceEpoch() - *s->lastHandshake) + QStringLiteral(" с назад");
  }
  add(QStringLiteral("Последнее рукопожатие"), handshake);
  add(QStringLiteral("Получено, байт"), s && s->rx ? QString::number(*s->rx) : QString());
  add(QStringLiteral("Отправлено, байт"), s && s->tx ? QString::number(*s->tx) : QString());
  if (withAddresses) add(QStringLiteral("Внешний IPv4"), in.externalIP.value_or(QString()));
  lines << QString() << QStringLiteral("Исключения:");
  if (in.exceptions.isEmpty()) lines << QStringLiteral("  нет");
  for (const SiteException& e : in.exceptions) {
    QString line = QStringLiteral("  ") + e.domain + QStringLiteral(": ") +
                   (e.active ? QStringLiteral("напрямую, ") + QString::number(e.addresses ? e.addresses->size() : 0) +
                                   QStringLiteral(" IPv4")
                             : QStringLiteral("ожидает"));
    if (e.error) line += QStringLiteral("; ошибка: ") + *e.error;
    lines << line;
  }
  lines << QString() << QStringLiteral("quorvane doctor:");
  for (const QString& l : in.doctor.trimmed().split(QLatin1Char('\n'))) lines << QStringLiteral("  ") + l;
  lines << QString() << QStringLiteral("Журнал (последние %1 строк):").arg(kReportLogLines);
  for (const QString& l : in.logTail.mid(std::max<qsizetype>(0, in.logTail.size() - kReportLogLines))) {
    lines << QStringLiteral("  ") + l;
  }

  // Whatever the sources held: no profile line, no key, and without
  // addresses neither the server's nor the external one.
  QStringList clean;
  QStringList hide;
  if (!withAddresses) {
    if (s && s->endpoint && !s->endpoint->isEmpty()) hide << *s->endpoint << hostOf(*s->endpoint);
    if (in.externalIP && !in.externalIP->isEmpty()) hide << *in.externalIP;
  }
  for (QString line : lines) {
    if (kProfileLine.match(line).hasMatch()) continue;
    line.replace(kKeyLike, QStringLiteral("[ключ скрыт]"));
    for (const QString& h : hide) line.replace(h, kHidden);
    clean << line;
  }
  return clean.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace qv
