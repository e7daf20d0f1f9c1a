// The request/response exchange with the server agent: write a request file
// into the scan directory, wait for the agent's response file of the same name,
// read its KEY:value lines and delete it. One exchange at a time, on the
// user-interface thread; the wait lets window events run.
//
// The file contract with the agent is written down in docs/exchange-protocol.md.
#pragma once

#include "Clock.h"
#include "FileOps.h"
#include "Random.h"
#include "ResponseFile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class DirectoryWatch;

enum class RequestStyle { Plain, Exclusive };

struct [[nodiscard]] SendStatus
{
    bool ok = false;
    QString reason; // plain words: path and system reason, or why the request was refused
};

// A probe that hits a hard error (the response can never be opened) ends the
// wait with Ready at once, so that ReadResponse reports the open failure.
// Anything under the response's name that is not the agent's answer (another
// account's file, a link, a second name of another file) is passed over: the
// wait goes on.
enum class WaitResult { Ready, TimeOut };

// What the exchange uses of the program's state: the scan directory and the
// operator's object name (line 1 of every request) are read at each request;
// the path of the current exchange is written when a request is sent. The
// referenced strings must outlive the exchange.
struct ExchangeContext
{
    const QString& ScanDirectory;
    const QString& UserObjectName;
    QString& ExchangePath;
};

struct [[nodiscard]] ReadResult
{
    bool ok = false;
    QList<ResponsePair> pairs;
    // When !ok: why the response could not be read. When ok, empty unless the
    // response could not be deleted afterwards (the pairs are still good).
    QString reason;
};

class Exchange
{
public:
    Exchange(ExchangeContext context, Clock& clock, Random& random);
    Exchange(ExchangeContext context, Clock& clock, Random& random, FileOps& files);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Writes the request file: line 1 is UserObjectName, then `lines`.
    // Draws a fresh exchange name (never one whose request or response file
    // already exists) and sets ExchangePath. A line holding CR or LF, or
    // a character the code page cannot carry, is refused and nothing is written;
    // so is any request while another one's wait is under way.
    SendStatus SendRequest(const QStringList& lines, RequestStyle style);

    // Waits up to `seconds` for the response file of ExchangePath.
    // Window events run meanwhile. The deadline is measured on the monotonic
    // clock; the result rests on one clock reading after the last probe.
    WaitResult AwaitResponse(qint64 seconds);

    // Reads the response file, closes and deletes it. CR LF, CR and LF all end
    // a line. A response larger than kMaxResponseBytes is refused unread. After
    // a Ready wait it reads the very file the wait accepted, even if its name
    // has gone meanwhile.
    ReadResult ReadResponse();

    static qint64 setBasedWait(qint16 sets); // sets * 15 seconds, no overflow
    static constexpr qint64 kFixedWait = 15;
    static constexpr qint64 kMaxResponseBytes = qint64(16) * 1024 * 1024;

    // The wait wakes on file-system notifications for the scan directory and,
    // as a fallback, on a timer backing off from 1 ms to 20 ms. One watch is
    // kept from the first wait on, and made again when the scan directory is
    // re-created. Turning the notifications off leaves the timer alone (for
    // measurements).
    void setWatchDirectory(bool watch) { m_watchDirectory = watch; }
    // True while AwaitResponse is waiting (window events run meanwhile).
    bool waiting() const { return m_waiting; }

    QString requestPath() const;  // ExchangePath + ".1ST"
    QString responsePath() const; // ExchangePath + ".2ND"

private:
    // The scan directory's watch, made or made again when it is missing.
    DirectoryWatch* watch();

    ExchangeContext m_state;
    Clock& m_clock;
    Random& m_random;
    FileOps& m_files;
    bool m_watchDirectory = true;
    bool m_waiting = false;
    std::unique_ptr<DirectoryWatch> m_watch;
    // The response the last wait accepted, held open for ReadResponse.
    std::unique_ptr<OpenedResponse> m_accepted;
    QString m_acceptedPath;
};

// The caller's message for a request that could not be written:
// "Unable to send <requestName>.\r<reason>\rNotify the Network Adminstrator."
// `requestName` names the request as the operator knows it, e.g.
// u"the Reset Intruder Lockout request"_s.
QString sendFailureMessage(const QString& requestName, const SendStatus& status);
