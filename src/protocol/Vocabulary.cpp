/*
 * Translates verbs to their words and back by searching one table, so both directions agree. The
 * match is exact, so a word must arrive in the table's case. A missing verb gives an empty word,
 * an unknown word no verb.
 */
#include "Vocabulary.h"

#include <array>
#include <utility>

namespace protocol {

namespace {

constexpr std::array<std::pair<Verb, QLatin1StringView>, 9> kVerbs{{
    {Verb::Inquire, kInquire},
    {Verb::IReset, kIReset},
    {Verb::Reset, kReset},
    {Verb::ALogin, kALogin},
    {Verb::SLogin, kSLogin},
    {Verb::Change, kChange},
    {Verb::Specify, kSpecify},
    {Verb::GroupModify, kGroupModify},
    {Verb::Find, kFind},
}};

} // namespace

QLatin1StringView verbWord(Verb verb)
{
    for (const auto& [v, word] : kVerbs) {
        if (v == verb)
            return word;
    }
    return {};
}

std::optional<Verb> verbFromWord(QStringView word)
{
    for (const auto& [v, w] : kVerbs) {
        if (word == w)
            return v;
    }
    return std::nullopt;
}

} // namespace protocol
