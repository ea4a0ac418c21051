// One run of the helper executable as a child process, for the app's main
// thread. The child gets the arguments as they are (no shell), the app's
// standard input, environment and working directory, and two separate pipes
// for standard output and standard error, both read as the child writes so
// neither can fill up. When the child has exited, the completion receives
// the standard output text if it is not empty, else the standard error text,
// and the exit status. Each stream is decoded as strict UTF-8: bytes that are
// not valid UTF-8 make that stream's text empty. A program that cannot be
// started gives the system's description of the failure and -1.
//
// The completion runs exactly once, on the main thread, always later than
// the call that started the run (never from inside it). Runs are independent
// and may overlap; completions come in the order the children finish. A run
// still going when the application object is destroyed is ended with its
// child and never completes.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace qv {

using HelperCompletion = std::function<void(const QString& text, int exitStatus)>;

// Starts the run and returns at once. Call on the main thread, with a
// QCoreApplication in place.
void runHelper(const QString& program, const QStringList& arguments, HelperCompletion completion);

// Runs started whose completion has not been called yet.
int pendingHelperRuns();

// Strict UTF-8 decoding: the empty string when the bytes are not valid
// UTF-8 (including a sequence cut off at the end). A leading byte-order mark
// is kept as a character.
QString decodeStrictUTF8(const QByteArray& bytes);

}  // namespace qv
