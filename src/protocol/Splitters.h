// The module's string splitters: take the first item off `rest` into `head`.
// Both come back trimmed of spaces (only the space character counts; tabs are
// ordinary characters). Callers take items one after another until `rest` is empty.
#pragma once

#include <QString>

void SplitAtSpace(QString& rest, QString& head);
void SplitAtColon(QString& rest, QString& head);
void SplitAtComma(QString& rest, QString& head);

// Removes leading and trailing space characters (and nothing else).
QString trimSpaces(QStringView text);
