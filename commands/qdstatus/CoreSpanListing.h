#ifndef QD_CORESPANLISTING_H
#define QD_CORESPANLISTING_H

#include "support/String.h"
#include "support/Vector.h"

class CsMachine;
struct CsWire;
class QdQueryCoreSpan;

// qdstatus's Core Span listings: flags 1 (-b, long with longFlag 1), 16384
// (-B) or 32768 (-P), the names of -B or -P.
void ProcessCoreSpanResourceInfo(QdQueryCoreSpan* query, char** names, int flags, int longFlag);
void DisplayCoreSpanShortFormat(CsMachine* machine);
void DisplayCoreSpanLongFormat(CsMachine* machine);
void DisplayCoreSpanBasePartitions(CsMachine* machine, char** names);
void DisplayCoreSpanPartitions(CsMachine* machine);
// Prints prefix, a blank and the names, lines broken before column 4096.
void FormatCsList(Vector<string>& list, string& prefix);
// Wires by partition name, the last first, then by identifier.
int wireCompare(const CsWire** a, const CsWire** b);

#endif
