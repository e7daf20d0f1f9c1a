// Fuzz target: the program's command line through the start-up settings.
#include "MainCode.h"
#include "Settings.h"
#include "Vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MainCode code;
    setStartValues(code, QStringLiteral("/opt/kestra"));
    const QString commandLine = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)applyCommandLine(code, commandLine);
    // The settings stay within their ranges whatever the command line says.
    if (code.SetsTillTimeOut < 1 || code.SetsTillTimeOut > 9999 || code.SeedNumber < protocol::kSeedMin
        || code.SeedNumber > protocol::kSeedMax)
        std::abort();
    return 0;
}
