// Exchange names: the file name (without extension) of one request/response
// pair in the scan directory.
#pragma once

#include "Random.h"

#include <QString>

// The first character of `userObjectName`, then three pairs of draws from
// `random`, each written as upper-case hexadecimal without leading zeros,
// cut to 8 characters. Usually 8 characters long; 7 when all six draws are
// below 16.
QString MakeExchangeName(const QString& userObjectName, Random& random);
