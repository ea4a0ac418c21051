#include "helper_process.h"

#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QStringDecoder>
#include <utility>

namespace qv {
namespace {

int gPending = 0;

// Owns one QProcess and delivers its completion once. Parented to the
// application object so that a run still going at exit is cleaned up with it.
class HelperRun : public QObject {
 public:
  HelperRun(HelperCompletion completion, QObject* parent)
      : QObject(parent), process_(new QProcess(this)), completion_(std::move(completion)) {
    ++gPending;
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus) {
      // For a child ended by a signal the exit code is the signal's number,
      // which is what the system reports as its termination status.
      const QString out = decodeStrictUTF8(process_->readAllStandardOutput());
      const QString err = decodeStrictUTF8(process_->readAllStandardError());
      deliver(out.isEmpty() ? err : out, exitCode);
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      // Only a failed start ends a run without `finished`.
      if (error == QProcess::FailedToStart) deliver(process_->errorString(), -1);
    });
  }

  ~HelperRun() override {
    // The QProcess child, destroyed after this body, kills a running child
    // and reports its end; nobody is listening any more.
    process_->disconnect(this);
    if (!completed_) --gPending;
  }

  void start(const QString& program, const QStringList& arguments) { process_->start(program, arguments); }

 private:
  // Posts the completion, so that it never runs inside `runHelper` itself,
  // and lets the run go once it has been called.
  void deliver(const QString& text, int exitStatus) {
    if (delivered_) return;
    delivered_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, text, exitStatus] {
          completed_ = true;
          --gPending;
          auto completion = std::move(completion_);
          deleteLater();
          if (completion) completion(text, exitStatus);
        },
        Qt::QueuedConnection);
  }

  QProcess* process_;
  HelperCompletion completion_;
  bool delivered_ = false;  // the completion is posted
  bool completed_ = false;  // the completion has been called
};

}  // namespace

void runHelper(const QString& program, const QStringList& arguments, HelperCompletion completion) {
  auto* run = new HelperRun(std::move(completion), QCoreApplication::instance());
  run->start(program, arguments);
}

int pendingHelperRuns() { return gPending; }

QString decodeStrictUTF8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return QString();
  return text;
}

}  // namespace qv
