#ifndef QD_RESHELP_H
#define QD_RESHELP_H

// Parts of the usage and the extended help that several reservation
// commands print alike.

// " { yes | no }", the values of -s and -i.
void usage_yes_no();
// "[ -u userlist ] [ -g grouplist ] [ -h all | -h hostlist ]
// [ -B all | -B base_partition_list ]", the selection of qdqres and qdrmres.
void usage_selection();

// The entries of qdmkres and qdchres: -c, -m and -e, and the closing note
// on a time-out.
void help_cs_cnodes();
void help_binding_method();
void help_expiration();
void help_time_out();
// The form of a reservation ID, after -R in qdqres and qdrmres.
void help_reservation_id(bool occurrence = false);

#endif
