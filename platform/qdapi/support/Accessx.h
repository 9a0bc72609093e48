#ifndef QD_ACCESSX_H
#define QD_ACCESSX_H

// Tests path for mode (0 existence, 4 read, 2 write, 1 execute; or'ed).
// who 0: for this process's effective user and groups; 32
// (QD_ACCESS_ALL_USERS): for every user, by the bits for others. 0 when
// permitted, -1 with errno set otherwise.
enum { QD_ACCESS_ALL_USERS = 32 };
int qd_accessx(const char* path, int mode, int who);

#endif
