#include "diagnostic_report.h"

#include <QRegularExpression>

#include "russian_plural.h"

namespace qv {
namespace {

const QString kMissing = QStringLiteral("—");
const QString kHidden = QStringLiteral("[скрыто]");

// What a WireGuard key looks like: 32 bytes in base64, 43 characters and
// one "=". The last character's two unused bits need not be zero: a lenient
// decoder reads the same key from any of four characters there.
const QRegularExpression kKeyLike(QStringLiteral("[A-Za-z0-9+/]{43}="));
// A profile line: a section ("[Interface]") or "<Name> = <value>"
// ("PrivateKey = …", "Jc = 4").
const QRegularExpression kProfileLine(
    QStringLiteral("^\\s*(\\[[A-Za-z]+\\]\\s*$|[A-Za-z][A-Za-z0-9]*\\s*=\\s*\\S)"));
const QRegularExpression kLineBreak(QStringLiteral("\\r\\n|\\r|\\n"));

// The lines of a text that are no profile line; none for a text of blank
// lines only.
QStringList linesOf(const QString& text) {
  QStringList kept;
  for (const QString& line : text.split(kLineBreak)) {
    if (!kProfileLine.match(line).hasMatch()) kept << line;
  }
  while (!kept.isEmpty() && kept.last().trimmed().isEmpty()) kept.removeLast();
  while (!kept.isEmpty() && kept.first().trimmed().isEmpty()) kept.removeFirst();
  return kept;
}

// "Журнал (последние 5 строк):" for the lines shown.
QString logHeading(qsizetype shown) {
  if (shown == 0) return QStringLiteral("Журнал: записей нет");
  if (shown == 1) return QStringLiteral("Журнал (последняя строка):");
  return QStringLiteral("Журнал (последние ") +
         russianCount(shown, QStringLiteral("строка"), QStringLiteral("строки"), QStringLiteral("строк")) +
         QStringLiteral("):");
}

QString hostOf(const QString& endpoint) {
  if (endpoint.startsWith(QLatin1Char('['))) return endpoint.section(QLatin1Char(']'), 0, 0).mid(1);
  const int colon = endpoint.lastIndexOf(QLatin1Char(':'));
  return colon > 0 ? endpoint.left(colon) : endpoint;
}

}  // namespace

QString diagnosticReport(const ReportInput& in, bool withAddresses) {
  QStringList lines;
  // "<first>" then the value's further lines, each indented by `indent`
  // more than the first.
  auto addLines = [&](const QString& first, const QStringList& more, const QString& indent) {
    lines << first;
    qsizetype blank = 0;
    while (blank < first.size() && first.at(blank).isSpace()) ++blank;
    const QString lead = first.left(blank) + indent;
    for (const QString& line : more) lines << lead + line;
  };
  auto add = [&](const QString& name, const QString& value) {
    const QStringList valueLines = linesOf(value);
    if (valueLines.isEmpty()) {
      lines << name + QStringLiteral(": ") + kMissing;
      return;
    }
    addLines(name + QStringLiteral(": ") + valueLines.first(), valueLines.mid(1), QStringLiteral("  "));
  };
  const auto& s = in.status;
  lines << QStringLiteral("Отчёт Quorvane, ") + in.at.toString(Qt::ISODate);
  add(QStringLiteral("Приложение"), in.appVersion);
  add(QStringLiteral("Помощник"), in.helperVersion);
  add(QStringLiteral("Система"), in.systemVersion);
  add(QStringLiteral("Состояние"), in.label + (s && s->status ? QStringLiteral(" (") + *s->status + ')' : QString()));
  if (s && s->error) add(QStringLiteral("Ошибка"), *s->error);
  add(QStringLiteral("Интерфейс"), s ? s->interface.value_or(QString()) : QString());
  add(QStringLiteral("MTU"), s && s->mtu ? QString::number(*s->mtu) : QString());
  if (withAddresses) add(QStringLiteral("Сервер"), s ? s->endpoint.value_or(QString()) : QString());
  add(QStringLiteral("DNS"), s ? s->dns.value_or(QString()) : QString());
  QString handshake;
  if (s && s->lastHandshake) {
    // A handshake ahead of this Mac's clock (the server's or the helper's
    // clock runs ahead) is as fresh as can be: no negative age.
    const qint64 age = in.at.toSecsSinceEpoch() - *s->lastHandshake;
    handshake = *s->lastHandshake <= 0 ? QStringLiteral("нет")
                : age <= 0             ? QStringLiteral("только что")
                                       : QString::number(age) + QStringLiteral(" с назад");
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
    const QStringList error = e.error ? linesOf(*e.error) : QStringList();
    if (!error.isEmpty()) line += QStringLiteral("; ошибка: ") + error.first();
    addLines(line, error.mid(1), QStringLiteral("  "));
  }
  lines << QString() << QStringLiteral("quorvane doctor:");
  const QStringList doctor = linesOf(in.doctor);
  if (doctor.isEmpty()) lines << QStringLiteral("  ") + kMissing;
  for (const QString& l : doctor) lines << QStringLiteral("  ") + l;
  const QStringList logTail = in.logTail.mid(std::max<qsizetype>(0, in.logTail.size() - kReportLogLines));
  lines << QString() << logHeading(logTail.size());
  for (const QString& entry : logTail) {
    for (const QString& l : linesOf(entry)) lines << QStringLiteral("  ") + l;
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
    // Every source was taken line by line above; this holds for what the
    // report itself wrote too.
    if (kProfileLine.match(line).hasMatch()) continue;
    line.replace(kKeyLike, QStringLiteral("[ключ скрыт]"));
    for (const QString& h : hide) line.replace(h, kHidden);
    clean << line;
  }
  return clean.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace qv
