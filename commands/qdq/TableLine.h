#ifndef QDQ_TABLELINE_H
#define QDQ_TABLELINE_H

#include <cstddef>
#include <string>
#include <string_view>

#include "support/String.h"

// Lines of qdq's tables. A table's columns are rows of dispRecs; a line is
// the columns' texts, each formatted by its display record, left-aligned
// and joined by one blank.

string qdq_table_line(const int* rows, int count, const char* const* texts);
// The same line appended to out.
void qdq_append_table_line(std::string& out, const int* rows, int count,
                           const std::string_view* texts);
// The columns' headers from the catalogue, each column first widened to
// its header.
string qdq_header_line(const int* rows, int count);
// Only the widening to the headers.
void qdq_widen_to_headers(const int* rows, int count);
// The piece repeated to each column's width.
string qdq_separator_line(const int* rows, int count, const char* piece);
// One line of a listing, through the catalogue's "%1$s\n".
void qdq_print_line(const string& line);

// Prints many lines as qdq_print_line would, several to a write while the
// catalogue's line format is the line as it stands.
class QdqLineWriter {
  public:
    QdqLineWriter();
    ~QdqLineWriter() { flush(); }
    void line(const char* text, size_t len);
    void flush();

  private:
    bool plain_;
    bool pending_ = false; // chunk_ holds lines
    std::string chunk_;
};

#endif
