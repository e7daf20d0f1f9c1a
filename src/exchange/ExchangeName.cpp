// Exchange names.
#include "ExchangeName.h"

#include "Vocabulary.h"

#include <algorithm>

QString MakeExchangeName(const QString& userObjectName, Random& random)
{
    QString name = userObjectName.left(1);
    for (int pair = 0; pair < 3; ++pair) {
        for (int draw = 0; draw < 2; ++draw) {
            // Whole numbers 0 to 254, whatever the generator hands back.
            const int value = std::clamp(static_cast<int>(random.next() * 255), 0, 254);
            // A draw of 0.5 gives 127 and adds "7F"; 0.04 gives 10 and adds only "A".
            name += QString::number(value, 16).toUpper();
        }
    }
    // Six two-digit draws after one initial make 13 characters; the cut drops the last five.
    return name.left(protocol::kExchangeNameLength);
}
