// Finding users by what a caller knows of themselves: a telephone number, a
// mail address, a full name, an employee number. Each value of the attributes
// below is also kept as a key in one comparable form, so a search walks an
// index whatever way the number or name was typed.
//
// Telephone numbers: spaces, dashes, dots, slashes and brackets are left out,
// everything else is kept as written ("+44 1233 555 0101" and "+4412335550101"
// are one key). A national form ("01233 555-0101") is another key: turning it
// into the international one needs the site's country and trunk prefix, which
// the store does not know. A search for the last digits ("*5550101") finds both.
//
// Mail addresses, names and employee numbers compare without regard to case;
// a name's runs of spaces count as one space.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

struct sqlite3;

namespace directory::find {

enum class Kind { Telephone = 1, Mail = 2, FullName = 3, EmployeeId = 4 };

// The kind whose key an attribute (its lower-case name) gives: telephonenumber
// and mobile, mail, fullname and displayname, employeenumber and employeeid.
std::optional<Kind> kindOfAttribute(QStringView lowerName);

// Those names as an SQL list, "('telephonenumber', 'mobile', ...)", for a
// statement that looks only at attributes that have keys.
const char* attributeNamesSql();

// The comparable form of a value or of a search pattern ("*" is kept).
QString key(Kind kind, QStringView value);

// Registers kestra_find_kind(name) and kestra_find_key(kind, value), which the
// store's triggers use to keep the keys in step with the attributes. Returns
// the SQLite result code.
int registerFunctions(sqlite3* db);

} // namespace directory::find
