#ifndef QDQ_PRINTERS_H
#define QDQ_PRINTERS_H

// The printers of qdq on /dev/null, standard output (made the default) and
// standard error, each bound to the catalogue; catd takes the catalogue of
// the last one made.
void qdq_open_printers();

#endif
