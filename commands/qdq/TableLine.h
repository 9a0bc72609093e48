#ifndef QDQ_TABLELINE_H
#define QDQ_TABLELINE_H

#include "support/String.h"

// Lines of qdq's tables. A table's columns are rows of dispRecs; a line is
// the columns' texts, each formatted by its display record, left-aligned
// and joined by one blank.

string qdq_table_line(const int* rows, int count, const char* const* texts);
// The columns' headers from the catalogue, each column first widened to
// its header.
string qdq_header_line(const int* rows, int count);
// The piece repeated to each column's width.
string qdq_separator_line(const int* rows, int count, const char* piece);
// One line of a listing, through the catalogue's "%1$s\n".
void qdq_print_line(const string& line);

#endif
