/*
 * Moves values between memory and an XDR stream, where the handle's direction decides whether a
 * route call writes or reads. The scalars and texts carry no type tags, so a reader must route the
 * same types in the same order as the writer. A memory stream is filled first, then turned round
 * with rewindForDecode.
 */
#include "QdStream.h"

#include <cstdlib>
#include <cstring>

#include "String.h"
#include "Element.h"

QdStream::~QdStream() {
    // x_ops stays null until an XDR handle has been created, and there is nothing to destroy
    // before that.
    if (xdr_.x_ops) xdr_destroy(&xdr_);
}

int QdStream::route(int& v) { return xdr_int(&xdr_, &v) ? 1 : 0; }
int QdStream::route(unsigned int& v) { return xdr_u_int(&xdr_, &v) ? 1 : 0; }

int QdStream::route(long& v) {
    unsigned long u = (unsigned long)v;
    if (!qd_linux_xdr_int64_t(&xdr_, &u)) return 0;
    v = (long)u;
    return 1;
}

int QdStream::route(unsigned long& v) { return qd_linux_xdr_int64_t(&xdr_, &v) ? 1 : 0; }
int QdStream::route(double& v) { return xdr_double(&xdr_, &v) ? 1 : 0; }

static int route_bytes(XDR* x, char*& s, int& len) {
    if (x->x_op == XDR_ENCODE) {
        // NULL travels as -1 and an empty text as 0, both without bytes. "abc" travels as 3 and
        // its bytes, padded by XDR to four.
        len = s ? (int)std::strlen(s) : -1;
        if (!xdr_int(x, &len)) return 0;
        if (len <= 0) return 1;
        return xdr_opaque(x, s, (u_int)len) ? 1 : 0;
    }
    if (!xdr_int(x, &len)) return 0;
    if (len < -1) return 0;
    if (len == -1) {
        s = nullptr;
        return 1;
    }
    // The terminator does not travel, so one byte more is allocated for it.
    s = (char*)std::malloc((size_t)len + 1);
    if (!s) return 0;
    if (len > 0 && !xdr_opaque(x, s, (u_int)len)) {
        std::free(s);
        s = nullptr;
        return 0;
    }
    s[len] = '\0';
    return 1;
}

int QdStream::route(char*& s) {
    int len = 0;
    if (xdr_.x_op == XDR_DECODE) {
        // Decoding replaces the old text, so s must be null or come from malloc.
        std::free(s);
        s = nullptr;
    }
    return route_bytes(&xdr_, s, len);
}

int QdStream::route(string& s) {
    int len = 0;
    if (xdr_.x_op == XDR_ENCODE) {
        char* p = const_cast<char*>(s.data());
        return route_bytes(&xdr_, p, len);
    }
    char* p = nullptr;
    if (!route_bytes(&xdr_, p, len)) return 0;
    // A string has no null state, so a NULL text arrives as an empty one.
    s = p ? p : "";
    std::free(p);
    return 1;
}

int QdStream::route(Element*& e) { return Element::route_element(*this, e); }

QdMemoryStream::QdMemoryStream(unsigned size) : buffer_(size) {
    xdrmem_create(&xdr_, buffer_.data(), size, XDR_ENCODE);
}

QdMemoryStream::~QdMemoryStream() = default;

void QdMemoryStream::rewindForDecode() {
    xdr_destroy(&xdr_);
    // The whole buffer becomes readable, not just the encoded part, so the reader must know where
    // to stop.
    xdrmem_create(&xdr_, buffer_.data(), (u_int)buffer_.size(), XDR_DECODE);
}

unsigned QdMemoryStream::position() const {
    return xdr_getpos(const_cast<XDR*>(&xdr_));
}

bool_t qd_linux_xdr_int64_t(XDR* xdrs, unsigned long* v) {
    // The high word goes first: 0x100000002 travels as 1, then 2.
    u_int hi = (u_int)(*v >> 32), lo = (u_int)(*v & 0xffffffffUL);
    if (!xdr_u_int(xdrs, &hi) || !xdr_u_int(xdrs, &lo)) return FALSE;
    if (xdrs->x_op == XDR_DECODE) *v = ((unsigned long)hi << 32) | lo;
    return TRUE;
}
