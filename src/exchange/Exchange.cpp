// The request/response exchange with the server agent.
#include "Exchange.h"

#include "ExchangeName.h"
#include "RequestFile.h"
#include "Vocabulary.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Drawing names stops after this many taken ones; by then the scan directory
// is full of leftovers and the administrator must know.
constexpr int kMaxNameDraws = 64;
constexpr int kFirstProbeDelayMs = 1;
constexpr int kMaxProbeDelayMs = 20;

} // namespace

Exchange::Exchange(ExchangeContext context, Clock& clock, Random& random)
    : Exchange(context, clock, random, FileOps::system())
{}

Exchange::Exchange(ExchangeContext context, Clock& clock, Random& random, FileOps& files)
    : m_state(context)
    , m_clock(clock)
    , m_random(random)
    , m_files(files)
{}

QString Exchange::requestPath() const
{
    return m_state.ExchangePath + protocol::kRequestSuffix;
}

QString Exchange::responsePath() const
{
    return m_state.ExchangePath + protocol::kResponseSuffix;
}

qint64 Exchange::setBasedWait(qint16 sets)
{
    return qint64(sets) * 15;
}

SendStatus Exchange::SendRequest(const QStringList& lines, RequestStyle style)
{
    QStringList all{m_state.UserObjectName};
    all += lines;

    // Every line is checked before anything touches the disk.
    const EncodedRequest encoded = encodeRequest(all);
    if (!encoded.ok())
        return {false, encoded.error};
    const QByteArray& bytes = encoded.bytes;

    // A name whose request or response file is already there is drawn again,
    // so a late answer to an earlier request is never taken for this one.
    QString lastReason;
    for (int draw = 0; draw < kMaxNameDraws; ++draw) {
        m_state.ExchangePath = m_state.ScanDirectory + u'/' + MakeExchangeName(m_state.UserObjectName, m_random);
        if (m_files.exists(requestPath()) || m_files.exists(responsePath())) {
            lastReason = QStringLiteral("%1 already exists.").arg(requestPath());
            continue;
        }
        const FileOutcome written = m_files.createNew(requestPath(), bytes, style == RequestStyle::Exclusive);
        if (written.status == FileStatus::Exists) {
            lastReason = written.reason;
            continue;
        }
        if (!written.ok())
            return {false, written.reason};
        return {true, {}};
    }
    return {false,
            QStringLiteral("No free request name in %1 after %2 tries (last: %3)")
                .arg(m_state.ScanDirectory)
                .arg(kMaxNameDraws)
                .arg(lastReason)};
}

WaitResult Exchange::AwaitResponse(qint64 seconds)
{
    m_waiting = true;
    const auto done = qScopeGuard([this] { m_waiting = false; });
    const QString path = responsePath();
    const qint64 start = m_clock.monotonicMs();
    const qint64 maxSeconds = (std::numeric_limits<qint64>::max() - std::max<qint64>(start, 0)) / 1000;
    const qint64 deadline = start + std::clamp<qint64>(seconds, 0, maxSeconds) * 1000;

    // One probe. True when the wait is over: the response is there, it will
    // never be readable (ReadResponse then reports the open failure), or the
    // deadline has passed.
    auto probeDone = [&] {
        if (m_clock.monotonicMs() >= deadline)
            return true;
        const FileStatus status = m_files.probe(path).status;
        return status != FileStatus::NotThere && status != FileStatus::Busy;
    };
    auto nextDelay = [&](int& delayMs) {
        const qint64 left = deadline - m_clock.monotonicMs();
        const int ms = static_cast<int>(std::clamp<qint64>(std::min<qint64>(delayMs, left), 0, kMaxProbeDelayMs));
        delayMs = std::min(delayMs * 2, kMaxProbeDelayMs);
        return ms;
    };

    int delayMs = kFirstProbeDelayMs;
    if (!probeDone()) {
        if (QCoreApplication::instance()) {
            // Window events run while the wait sleeps between probes. A probe
            // follows every change in the scan directory at once; the timer,
            // backing off to 20 ms, finds responses that no notification
            // announces (a network share written by another host).
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            auto step = [&] {
                if (probeDone())
                    loop.quit();
                else
                    timer.start(nextDelay(delayMs));
            };
            QObject::connect(&timer, &QTimer::timeout, &loop, step);
            QFileSystemWatcher watcher;
            const bool watching =
                m_watchDirectory && QFileInfo(m_state.ScanDirectory).isDir() && watcher.addPath(m_state.ScanDirectory);
            if (watching) {
                QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, [&] {
                    // A change often comes just before the response is renamed
                    // into place: look again soon.
                    delayMs = kFirstProbeDelayMs;
                    timer.stop();
                    step();
                });
            }
            timer.start(nextDelay(delayMs));
            loop.exec();
        } else {
            do {
                std::this_thread::sleep_for(std::chrono::milliseconds(nextDelay(delayMs)));
            } while (!probeDone());
        }
    }
    // The outcome rests on this one reading alone.
    return m_clock.monotonicMs() >= deadline ? WaitResult::TimeOut : WaitResult::Ready;
}

ReadResult Exchange::ReadResponse()
{
    const QString path = responsePath();
    QByteArray bytes;
    const FileOutcome read = m_files.readAll(path, kMaxResponseBytes, bytes);
    if (!read.ok())
        return {false, {}, read.reason};
    ReadResult result{true, parseResponse(bytes), {}};
    bytes = QByteArray();
    // The answer has been read; a response that cannot be deleted stays behind
    // and its name is never drawn again.
    if (const FileOutcome removed = m_files.remove(path); !removed.ok())
        result.reason = removed.reason;
    return result;
}

QString sendFailureMessage(const QString& requestName, const SendStatus& status)
{
    return u"Unable to send "_s + requestName + u".\r"_s + status.reason + u"\rNotify the Network Adminstrator."_s;
}
