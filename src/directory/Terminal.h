// Reading a secret (a password) for the command-line tools: from the terminal
// without echo when standard input is one, otherwise one line from standard input.
// Passwords are never taken from the command line.
#pragma once

#include <QString>

#include <optional>

namespace directory {

bool inputIsTerminal();

// One line without its line end. On a terminal `prompt` goes to standard error
// and the typed characters are not echoed. Nothing at end of input or on a read
// error; `error` then says why.
std::optional<QString> readSecretLine(const QString& prompt, QString* error);

} // namespace directory
