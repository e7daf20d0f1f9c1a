// Fuzz target: a response file's bytes through the program's reader and the
// inquiry's interpretation.
#include "ResponseFile.h"
#include "ResponseInterpreter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<ResponsePair> pairs = parseResponse(bytes);
    const inquiry::InquiryResult removed = inquiry::interpretResponse(pairs, inquiry::LeadingDot::Remove);
    const inquiry::InquiryResult kept = inquiry::interpretResponse(pairs, inquiry::LeadingDot::Keep);
    (void)removed.outcome();
    (void)kept.outcome();
    return 0;
}
