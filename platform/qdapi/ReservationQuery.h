#ifndef QD_RESERVATIONQUERY_H
#define QD_RESERVATIONQUERY_H

// The generic query calls, for reservations: a query object of type
// QD_QUERY_RESERVATIONS selects with qd_set_request (QueryFlags of
// JobQuery.h: QF_ALL, QF_USERS, QF_GROUPS, QF_HOSTS, QF_RESERVATION_IDS,
// QF_CS_BASE_PARTITIONS, each with its list; several calls narrow the
// selection), and qd_get_objs asks the central manager. The objects belong
// to the query until qd_free_objs.
enum { QD_QUERY_RESERVATIONS = 7 };
// The selections of reservations beside those of QueryFlags.
enum { QF_GROUPS = 0x10, QF_CS_BASE_PARTITIONS = 0x4000 };

void* qd_query(int type);
// 0, or -1 for an unknown flag or a missing list.
int qd_set_request(void* query, int flags, char** list, int filter);
// The first object, or NULL; *count their number; *err 0, or a negative
// reservation result when the request failed (a text is left for
// qd_error(NULL, 1)).
void* qd_get_objs(void* query, int daemon, char* host, int* count, int* err);
void* qd_next_obj(void* query);
// The datum of a specification number into *out (owned copies of texts
// and lists); 0, or -1 when the object has no such datum.
int qd_get_data(void* object, int spec, void* out);
int qd_free_objs(void* query);
int qd_deallocate(void* query);

#endif
