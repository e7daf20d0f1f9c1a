// Fuzz target: a request file's bytes through the agent's reader, and the
// reader's output through the writers both sides use.
#include "RequestFile.h"
#include "ResponseFile.h"
#include "Vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const RequestParse parsed = parseRequest(bytes);
    if (parsed.status == RequestParse::Status::Ok) {
        const AgentRequest& r = parsed.request;
        // What the agent read, written again the way the program writes it,
        // reads back the same (a line the code page cannot carry is refused).
        const EncodedRequest again = encodeRequest({r.operatorName, r.object, r.verb});
        if (again.ok()) {
            const RequestParse reread = parseRequest(again.bytes);
            if (reread.status != RequestParse::Status::Ok || reread.request.operatorName != r.operatorName)
                std::abort();
        }
        (void)protocol::verbFromWord(r.verb);
    }
    // Any text becomes one response line per line, never more.
    const Response response{{parsed.request.operatorName, parsed.request.object, false}};
    const QByteArray written = encodeResponse(response);
    if (written.count('\n') != 1)
        std::abort();
    return 0;
}
