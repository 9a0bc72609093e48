#ifndef QD_QDDATA_H
#define QD_QDDATA_H

// The objects that the generic queries hand out (qd_get_objs, qd_next_obj)
// and the sub-objects they lead to: each one answers qd_get_data by
// specification number.
class QdDataObject {
  public:
    virtual ~QdDataObject() = default;
    // Stores the datum spec at out: an int, a long, a new text (char*, the
    // caller frees it), a new NULL-terminated text list (char**, NULL when
    // empty; released with free_strings) or a sub-object (QdDataObject*,
    // owned by this object, NULL after the last). 0 when stored, -1 for a
    // specification this object does not answer.
    virtual int getData(int spec, void* out) = 0;
};

// qd_get_data of the public API; -1 as well for a NULL object or out.
int qd_get_data(QdDataObject* object, int spec, void* out);

// Releases a text list that qd_get_data handed out.
void free_strings(char** list);

#endif
