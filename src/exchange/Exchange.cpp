// The request/response exchange with the server agent.
#include "Exchange.h"

#include "DirectoryWatch.h"
#include "ExchangeName.h"
#include "RequestFile.h"
#include "Vocabulary.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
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

Exchange::~Exchange() = default;

DirectoryWatch* Exchange::watch()
{
    if (!m_watch)
        m_watch = std::make_unique<DirectoryWatch>();
    if (!m_watch->isWatching() || m_watch->path() != m_state.ScanDirectory) {
        QString reason;
        if (!m_watch->watch(m_state.ScanDirectory, &reason))
            return nullptr;
    }
    return m_watch.get();
}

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
    // One exchange at a time: a request sent while another waits would take
    // over the exchange path, and the waiting one would read the wrong answer.
    if (m_waiting)
        return {false, QStringLiteral("Another request is still waiting for its answer.")};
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
    m_accepted.reset();
    const QString path = responsePath();
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    const qint64 start = m_clock.monotonicMs();
    const qint64 maxSeconds = (std::numeric_limits<qint64>::max() - std::max<qint64>(start, 0)) / 1000;
    const qint64 deadline = start + std::clamp<qint64>(seconds, 0, maxSeconds) * 1000;

    // One probe. True when the wait is over: the response is there (and held
    // open for ReadResponse), it will never be readable (ReadResponse then
    // reports the open failure), or the deadline has passed.
    auto probeDone = [&] {
        if (m_clock.monotonicMs() >= deadline)
            return true;
        std::unique_ptr<OpenedResponse> opened;
        const FileStatus status = m_files.openResponse(path, &opened).status;
        if (status == FileStatus::Ok) {
            m_accepted = std::move(opened);
            m_acceptedPath = path;
        }
        return status != FileStatus::NotThere && status != FileStatus::Busy && status != FileStatus::Untrusted;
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
            // follows at once when the response's name appears in the scan
            // directory; the timer, backing off to 20 ms, finds responses that
            // no notification announces (a network share written by another
            // host) and re-arms a watch lost with its directory.
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            QMetaObject::Connection notified;
            bool finished = false;
            std::function<void()> step;
            // (Re-)connects to the scan directory's watch while it is missing.
            auto arm = [&] {
                if (!m_watchDirectory || notified)
                    return;
                DirectoryWatch* w = watch();
                if (!w)
                    return;
                notified =
                    QObject::connect(w, &DirectoryWatch::namesAppeared, &loop, [&](const QList<QByteArray>& names) {
                        if (!names.contains(name))
                            return;
                        delayMs = kFirstProbeDelayMs;
                        timer.stop();
                        step();
                    });
                QObject::connect(w, &DirectoryWatch::folderLost, &loop, [&] {
                    QObject::disconnect(notified);
                    notified = {};
                });
            };
            step = [&] {
                if (probeDone()) {
                    finished = true;
                    loop.quit();
                    return;
                }
                arm();
                timer.start(nextDelay(delayMs));
            };
            QObject::connect(&timer, &QTimer::timeout, &loop, step);
            arm();
            // A response renamed into place between the first probe and the
            // watch being armed gave no notification of its own.
            step();
            if (!finished)
                loop.exec();
            QObject::disconnect(notified);
            if (m_watch)
                QObject::disconnect(m_watch.get(), nullptr, &loop, nullptr);
        } else {
            do {
                std::this_thread::sleep_for(std::chrono::milliseconds(nextDelay(delayMs)));
            } while (!probeDone());
        }
    }
    // The outcome rests on this one reading alone.
    if (m_clock.monotonicMs() >= deadline) {
        m_accepted.reset();
        return WaitResult::TimeOut;
    }
    return WaitResult::Ready;
}

ReadResult Exchange::ReadResponse()
{
    const QString path = responsePath();
    std::unique_ptr<OpenedResponse> opened;
    if (m_accepted && m_acceptedPath == path) {
        opened = std::move(m_accepted);
    } else {
        m_accepted.reset();
        FileOutcome open = m_files.openResponse(path, &opened);
        if (!open.ok()) {
            if (open.reason.isEmpty())
                open.reason = u"Could not open %1: there is no answer of the agent under that name."_s.arg(path);
            return {false, {}, open.reason};
        }
    }
    QByteArray bytes;
    const FileOutcome read = opened->readAll(kMaxResponseBytes, bytes);
    if (!read.ok())
        return {false, {}, read.reason};
    ReadResult result{true, parseResponse(bytes), {}};
    bytes = QByteArray();
    // The answer has been read; a response that cannot be deleted (the agent
    // removes it later) stays behind and its name is never drawn again.
    if (const FileOutcome removed = opened->remove(); !removed.ok())
        result.reason = removed.reason;
    return result;
}

QString sendFailureMessage(const QString& requestName, const SendStatus& status)
{
    return u"Unable to send "_s + requestName + u".\r"_s + status.reason + u"\rNotify the Network Adminstrator."_s;
}
