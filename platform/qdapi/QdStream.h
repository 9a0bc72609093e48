#ifndef QD_QDSTREAM_H
#define QD_QDSTREAM_H

#include <rpc/xdr.h>

#include <vector>

class string;
class Element;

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
    int route(Element*& e);

  protected:
    QdStream() = default;
    XDR xdr_{};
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
