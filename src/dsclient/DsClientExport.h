// Symbol export for the directory client library (hidden visibility is the default).
#pragma once

#include <QtGlobal>

#if defined(DSCLIENT_BUILDING)
#define DSCLIENT_EXPORT Q_DECL_EXPORT
#else
#define DSCLIENT_EXPORT Q_DECL_IMPORT
#endif
