#ifndef QD_ODBCCALLS_H
#define QD_ODBCCALLS_H

#include <sql.h>
#include <sqlext.h>

// The driver manager's calls this library makes. They are bound when
// DBLibrary::init loads the driver manager, so that a program that opens no
// database does not load it at its start.
#define QD_ODBC_CALLS(X)                                                                           \
    X(SQLAllocHandle)                                                                              \
    X(SQLBindParameter)                                                                            \
    X(SQLConnect)                                                                                  \
    X(SQLDisconnect)                                                                               \
    X(SQLEndTran)                                                                                  \
    X(SQLExecute)                                                                                  \
    X(SQLFetch)                                                                                    \
    X(SQLFreeHandle)                                                                               \
    X(SQLGetData)                                                                                  \
    X(SQLGetDiagRec)                                                                               \
    X(SQLNumResultCols)                                                                            \
    X(SQLPrepare)                                                                                  \
    X(SQLSetConnectAttr)                                                                           \
    X(SQLSetEnvAttr)

namespace odbc {
#define QD_ODBC_DECLARE(name) extern decltype(&::name) name;
QD_ODBC_CALLS(QD_ODBC_DECLARE)
#undef QD_ODBC_DECLARE
} // namespace odbc

#endif
