#ifndef QD_QDSTREAM_H
#define QD_QDSTREAM_H

#include <rpc/xdr.h>

#include <vector>

#include "support/String.h"

class Context;
class Element;
// A serialised buffer: bytes from malloc and their length. Whoever empties
// a datum frees the bytes.
struct datum {
    char* dptr;
    int dsize;
};

// An XDR stream; the direction (encode or decode) is the XDR handle's.
// Every route operation answers 1 on success and 0 on failure.
class QdStream {
  public:
    virtual ~QdStream();

    XDR* xdrs() { return &xdr_; }
    bool encoding() const { return xdr_.x_op == XDR_ENCODE; }
    bool decoding() const { return xdr_.x_op == XDR_DECODE; }
    void setEncode() { xdr_.x_op = XDR_ENCODE; }
    void setDecode() { xdr_.x_op = XDR_DECODE; }

    int route(int& v);
    int route(unsigned int& v);
    int route(long& v);
    int route(unsigned long& v);
    int route(double& v);
    // A NULL text travels as length -1 and decodes to NULL again.
    int route(char*& s);
    int route(string& s);
    // A serialised buffer as its length and bytes; decoding allocates them
    // with malloc (at most MAX_DATUM bytes).
    int route(datum& d);
    enum { MAX_DATUM = 64 << 20 };
    int route(Element*& e);
    // A context travels as an element; decoding anything else fails.
    int route(Context*& c);
    // An element object itself, its kind ahead of it; decoding requires the
    // same kind.
    int route(Element& e);

    // Changes of direction. A network stream adds what its peer expects
    // there (the answer's credential); 0 when that failed.
    virtual int encode() {
        setEncode();
        return 1;
    }
    virtual int decode() {
        setDecode();
        return 1;
    }

    // The stream code that routed objects may consult (0xDA000000 and a
    // command in the configuration buffers).
    unsigned code() const { return code_; }
    void setCode(unsigned c) { code_ = c; }

    // Set by whoever routes, for the objects routed: how much of an object
    // travels (0, 1 or 2), and how a decoded list meets the receiver's (0
    // replaces it, 1 updates and adds, 2 only updates).
    int routeMode = 0;
    int updateKind = 0;

  protected:
    QdStream() = default;
    XDR xdr_{};
    unsigned code_ = 0;
};

// A stream over a memory buffer that it owns.
class QdMemoryStream : public QdStream {
  public:
    explicit QdMemoryStream(unsigned size = 65536);
    ~QdMemoryStream() override;

    // Starts decoding from the beginning of what was encoded.
    void rewindForDecode();
    unsigned position() const;

  private:
    std::vector<char> buffer_;
};

bool_t qd_linux_xdr_int64_t(XDR* xdrs, unsigned long* v);

#endif
