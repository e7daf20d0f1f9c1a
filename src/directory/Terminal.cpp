// POSIX terminal handling for reading secrets (termios echo switch).
#include "Terminal.h"

#include "TextRules.h"

#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace directory {

namespace {

// Reads one secret line from standard input, switching the terminal's echo off around the read
// when there is a terminal. Both ways go through readLine, which returns raw bytes; these are
// turned into a QString and then wiped. The limit counts bytes, not characters.
constexpr qsizetype MaxLineBytes = 4096;

// Reads up to a line feed, byte by byte, so nothing beyond the line is consumed.
std::optional<QByteArray> readLine(int fd, QString* error)
{
    QByteArray line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        // A signal interrupted the read before any byte came; it is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (error)
                *error = u"Reading the password failed."_s;
            return std::nullopt;
        }
        if (n == 0) {
            // End of input fails only when nothing was read: "abc" without a line feed is still a
            // line, and a lone line feed gives an empty one.
            if (line.isEmpty()) {
                if (error)
                    *error = u"No password was given (end of input)."_s;
                return std::nullopt;
            }
            break;
        }
        if (c == '\n')
            break;
        // Tested after the line feed, so exactly 4096 bytes and a line feed pass; one byte more is
        // refused.
        if (line.size() >= MaxLineBytes) {
            protocol::wipeSecret(line);
            if (error)
                *error = u"The password line is too long."_s;
            return std::nullopt;
        }
        line.append(c);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

bool inputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

std::optional<QString> readSecretLine(const QString& prompt, QString* error)
{
    if (!inputIsTerminal()) {
        auto line = readLine(STDIN_FILENO, error);
        if (!line)
            return std::nullopt;
        QString text = QString::fromUtf8(*line);
        protocol::wipeSecret(*line);
        return text;
    }
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    termios saved{};
    const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL still echoes the line feed, so later output starts on a new line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    auto line = readLine(STDIN_FILENO, error);
    // Done before the result is looked at, so a failed read also gets its echo back.
    if (haveTerminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!line)
        return std::nullopt;
    QString text = QString::fromUtf8(*line);
    protocol::wipeSecret(*line);
    return text;
}

} // namespace directory
