#ifndef QD_NLS_H
#define QD_NLS_H

// 0 when word is valid in the code set of the commands (ASCII), else -1.
int nls_verify_string(const char* command, const char* word);
// strdup that passes NULL through; ends the process when memory runs out.
char* strdupx(const char* s);
// strcmp that orders NULL before every text.
int strcmpx(const char* a, const char* b);
// The name the default printer was bound to ("" without one).
const char* qd_program_name();
// Prints the out-of-memory message (set 1, number 9).
void qd_no_memory_message();
// Prints the internal-error message and ends the process with status 1.
[[noreturn]] void qd_internal_error(const char* where);

#endif
