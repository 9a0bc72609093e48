#ifndef QD_CMDUTIL_H
#define QD_CMDUTIL_H

#include <cstdio>

// The first non-zero nls_verify_string result over argv[0..argc-1], else 0.
int NLS_CommandLineCheck(int argc, char** argv, char* command);
// The same check made by every command at its start: true after 2512-297
// when a word is not ASCII (the command then ends with status 1).
bool arguments_not_ascii(int argc, char** argv, const char* command);
[[noreturn]] void OutOfMemory();
[[noreturn]] void InternalErrors();
void NewLine();
void set_rc(int rc);
int get_rc();
// Clamps: the smaller of a and b, or 0 (p_) / -1 (z_) when a is negative.
int p_imax(int a, int b);
int z_imax(int a, int b);
double p_dmax(double a, double b);
int init_params();
// The central-manager record file of a directory.
FILE* OpenCmFile(const char* directory, const char* mode);
char* ReadCmRec(const char* directory);

#endif
