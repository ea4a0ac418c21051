/*
 * Starts real child processes through `runHelper` and checks what each completion receives. Most
 * tests first store an answer under the arguments joined by spaces, start the run with the same
 * arguments, then let the event loop turn with `test::settle()` or a wait, because a completion is
 * posted and cannot arrive before that. Results are gathered by reference in locals of the test.
 * The decoding test calls `decodeStrictUTF8` directly and needs no child.
 */
#include "helper_process.h"

#include <csignal>

#include <QSignalSpy>
#include <QTest>
#include <vector>

#include "test_support.h"

namespace qv {

class HelperProcessTest : public QObject {
  Q_OBJECT

  struct Completion {
    QString text;
    int exitStatus = 0;
  };

 private slots:
  // Which text reaches the completion, for each way a child can answer.
  void passesStdoutElseStderr_data() {
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("text");

    QTest::newRow("output and errors: output only") << QByteArray("{\"ok\":true}\n") << QByteArray("warning\n")
                                                    << 0 << "{\"ok\":true}\n";
    QTest::newRow("errors only, usage") << QByteArray() << QByteArray("usage: quorvane …\n") << 2
                                        << "usage: quorvane …\n";
    QTest::newRow("nothing at all") << QByteArray() << QByteArray() << 3 << "";
    QTest::newRow("non-zero exit keeps output") << QByteArray("{\"ok\":false}") << QByteArray("failed") << 1
                                                << "{\"ok\":false}";
    // 0xff occurs in no UTF-8 text, so the whole output becomes empty, valid part included, and
    // the errors are passed on.
    QTest::newRow("invalid UTF-8 output gives way to errors")
        << QByteArray("{\"ok\":\xff}") << QByteArray("помощник не запущен") << 1 << "помощник не запущен";
    QTest::newRow("invalid UTF-8 on both") << QByteArray("\xc3\x28") << QByteArray("\xed\xa0\x80") << 1 << "";
    QTest::newRow("output cut inside a character") << QByteArray("ok \xd0") << QByteArray("err") << 0 << "err";
    QTest::newRow("overlong encoding refused") << QByteArray("\xc0\xaf") << QByteArray() << 0 << "";
    QTest::newRow("Cyrillic output") << QByteArray("Подключено") << QByteArray() << 0 << "Подключено";
  }

  void passesStdoutElseStderr() {
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exit);
    QFETCH(QString, text);
    test::FakeHelper helper;
    test::Answer a;
    a.out = out;
    a.err = err;
    a.exit = exit;
    helper.answer(QStringLiteral("status"), a);

    // A vector, so that a second call for the same run would show as a wrong size.
    std::vector<Completion> got;
    runHelper(helper.path(), {QStringLiteral("status")},
              [&got](const QString& t, int status) { got.push_back({t, status}); });
    QVERIFY(test::settle());
    QCOMPARE(got.size(), size_t(1));
    QCOMPARE(got[0].text, text);
    QCOMPARE(got[0].exitStatus, exit);
  }

  void argumentsPassUnchanged() {
    test::FakeHelper helper;
    // A shell would split or expand the space, "&" and "$(x)". Had the argument changed on the
    // way, the helper would find no answer under its key and "done" would not arrive.
    const QString domain = QStringLiteral("Пример.РФ/path?q=1 & $(x)");
    helper.answer(QStringLiteral("exclude add ") + domain, QByteArray("done"));
    QString text;
    runHelper(helper.path(), {QStringLiteral("exclude"), QStringLiteral("add"), domain},
              [&text](const QString& t, int) { text = t; });
    QVERIFY(test::settle());
    QCOMPARE(text, QStringLiteral("done"));
    QCOMPARE(helper.calls(), QStringList{QStringLiteral("exclude add ") + domain});
  }

  void startFailureGivesDescriptionAndMinusOne() {
    QTemporaryDir dir;
    std::vector<Completion> got;
    // The folder "missing" does not exist, so the start fails without `finished`; the completion
    // comes through `errorOccurred` instead.
    runHelper(dir.filePath(QStringLiteral("missing/quorvane")), {QStringLiteral("status")},
              [&got](const QString& t, int status) { got.push_back({t, status}); });
    QVERIFY(got.empty());  // never from inside the call
    QVERIFY(test::settle());
    QCOMPARE(got.size(), size_t(1));
    QCOMPARE(got[0].exitStatus, -1);
    QVERIFY(!got[0].text.isEmpty());
  }

  // Output larger than a pipe's buffer on both streams at once: the child
  // runs to its end and everything arrives.
  void drainsBothStreams() {
    test::FakeHelper helper;
    test::Answer a;
    a.out = QByteArray(1024, 'o');
    a.err = QByteArray(1024, 'e');
    // The child alternates the streams, so reading just one would leave it blocked in a write to
    // the other once that pipe is full. 1024 bytes times 512 is the size checked below.
    a.repeat = 512;  // 512 KiB on each stream
    helper.answer(QStringLiteral("diagnose"), a);
    QString text;
    // Neither an exit status nor the -1 of a failed start, so a completion that did not run is
    // noticed.
    int status = -2;
    runHelper(helper.path(), {QStringLiteral("diagnose")}, [&](const QString& t, int s) {
      text = t;
      status = s;
    });
    QVERIFY(test::settle());
    QCOMPARE(status, 0);
    QCOMPARE(text.size(), qsizetype(512 * 1024));
    QVERIFY(!text.contains(QLatin1Char('e')));
  }

  // Several children at once; completions come as the children finish, each
  // exactly once.
  void overlappingRunsCompleteInFinishingOrder() {
    test::FakeHelper helper;
    test::Answer slow;
    slow.out = "slow";
    // The first child waits for this file, so the run started second can finish first whatever the
    // timing.
    slow.gate = helper.gate(QStringLiteral("slow"));
    helper.answer(QStringLiteral("connect"), slow);
    helper.answer(QStringLiteral("status"), QByteArray("fast"));

    QStringList order;
    runHelper(helper.path(), {QStringLiteral("connect")}, [&order](const QString& t, int) { order << t; });
    runHelper(helper.path(), {QStringLiteral("status")}, [&order](const QString& t, int) { order << t; });
    QVERIFY(QTest::qWaitFor([&order] { return order.size() == 1; }, 20000));
    QCOMPARE(order, QStringList{QStringLiteral("fast")});
    // A run leaves the count just before its completion is called, so the fast one is already gone
    // and the gated one remains.
    QCOMPARE(pendingHelperRuns(), 1);
    helper.open(slow.gate);
    QVERIFY(test::settle());
    QTest::qWait(50);  // nothing more arrives late
    QCOMPARE(order, (QStringList{QStringLiteral("fast"), QStringLiteral("slow")}));
  }

  // A child ended by a signal: its number is the status, what it printed
  // before is the text.
  void signalledChild() {
    test::FakeHelper helper;
    test::Answer a;
    a.out = "partial";
    // The signal is raised after the output is written, so the text is already in the pipe and can
    // be read once the child is dead.
    a.signal = SIGKILL;
    helper.answer(QStringLiteral("status"), a);
    Completion got{QString(), -2};
    runHelper(helper.path(), {QStringLiteral("status")}, [&got](const QString& t, int s) { got = {t, s}; });
    QVERIFY(test::settle());
    QCOMPARE(got.text, QStringLiteral("partial"));
    QCOMPARE(got.exitStatus, int(SIGKILL));
  }

  void strictDecoding_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // An empty expected text stands for refused bytes as well as for empty input: one bad byte
    // discards the whole text, the valid characters around it included.
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("ASCII") << QByteArray("abc\n") << "abc\n";
    QTest::newRow("four-byte character") << QByteArray("\xf0\x9f\x94\x92") << QString::fromUtf8("\xf0\x9f\x94\x92");
    QTest::newRow("byte-order mark kept") << QByteArray("\xef\xbb\xbfx") << QString(QChar(0xFEFF)) + QLatin1Char('x');
    QTest::newRow("stray continuation byte") << QByteArray("a\x80z") << "";
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << "";
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << "";
  }

  void strictDecoding() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeStrictUTF8(bytes), text);
  }
};

}  // namespace qv

// Runs are parented to the application object and completions need its event loop, so a
// QCoreApplication is required, but no GUI.
QTEST_GUILESS_MAIN(qv::HelperProcessTest)
#include "helper_process_test.moc"
