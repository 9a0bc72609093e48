/*
 * Moves values through an XDR stream, with the same route calls for writing and reading: the
 * stream's x_op decides the direction. They return 1 on success and 0 on failure. A text travels
 * as its length and then its bytes, and an element passed by reference as its type number and then
 * its content. A memory stream starts out encoding, and rewindForDecode turns it round to read its
 * buffer from the start.
 */
#include "support/QdStream.h"

#include <cstdlib>
#include <cstring>

#include "support/Context.h"
#include "support/Dprintf.h"
#include "support/Element.h"
#include "support/String.h"

QdStream::~QdStream() {
    // xdr_destroy calls through x_ops, so a stream on which none was set up must skip it.
    if (xdr_.x_ops) xdr_destroy(&xdr_);
}

int QdStream::route(int& v) {
    return xdr_int(&xdr_, &v) ? 1 : 0;
}
int QdStream::route(unsigned int& v) {
    return xdr_u_int(&xdr_, &v) ? 1 : 0;
}

int QdStream::route(long& v) {
    unsigned long u = (unsigned long)v;
    if (!qd_linux_xdr_int64_t(&xdr_, &u)) return 0;
    v = (long)u;
    return 1;
}

int QdStream::route(unsigned long& v) {
    return qd_linux_xdr_int64_t(&xdr_, &v) ? 1 : 0;
}
int QdStream::route(double& v) {
    return xdr_double(&xdr_, &v) ? 1 : 0;
}

// Decodes len (0 or more) bytes into a new NUL-ended buffer.
static int route_long_bytes(XDR* x, char*& s, int len) {
    // The length is the peer's claim: the buffer grows with the bytes that
    // arrive. Chunks are multiples of four, so only the last one is padded.
    const int CHUNK = 65536;
    int room = len < CHUNK ? len : CHUNK;
    char* buf = (char*)std::malloc((size_t)room + 1);
    if (!buf) return 0;
    for (int got = 0; got < len;) {
        int n = len - got < CHUNK ? len - got : CHUNK;
        if (got + n > room) {
            // Doubles only while the result stays within len, so 2 * room cannot overflow. For
            // 200000 bytes the room goes 65536, 131072, 200000.
            room = len - room < room ? len : 2 * room;
            char* more = (char*)std::realloc(buf, (size_t)room + 1);
            if (!more) {
                // A failed realloc leaves the old block allocated, so it is released here.
                std::free(buf);
                return 0;
            }
            buf = more;
        }
        if (!xdr_opaque(x, buf + got, (u_int)n)) {
            std::free(buf);
            return 0;
        }
        got += n;
    }
    buf[len] = '\0';
    s = buf;
    return 1;
}

static int route_bytes(XDR* x, char*& s, int& len) {
    if (x->x_op == XDR_ENCODE) {
        // NULL is sent as length -1 and an empty text as 0, so a char* reader can tell them apart;
        // neither is followed by bytes.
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
    return route_long_bytes(x, s, len);
}

int QdStream::route(char*& s) {
    int len = 0;
    if (xdr_.x_op == XDR_DECODE) {
        // When decoding, s must be NULL or come from malloc. It is cleared at once, so a failed
        // read does not leave a freed pointer behind.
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
    // Most texts are short: they are read in place, without a buffer of
    // their own.
    char small[256];
    if (!xdr_int(&xdr_, &len) || len < -1) return 0;
    // A string keeps no difference between NULL (-1) and empty (0): both clear it.
    if (len <= 0) {
        s.clear();
        return 1;
    }
    // Up to 255 bytes fit, which leaves one for the NUL.
    if (len < (int)sizeof small) {
        if (!xdr_opaque(&xdr_, small, (u_int)len)) return 0;
        small[len] = '\0';
        s = small;
        return 1;
    }
    char* p = nullptr;
    if (!route_long_bytes(&xdr_, p, len)) return 0;
    s = p;
    std::free(p);
    return 1;
}

int QdStream::route(datum& d) {
    if (xdr_.x_op == XDR_ENCODE) {
        u_int n = d.dsize > 0 ? (u_int)d.dsize : 0;
        char* p = d.dptr;
        return xdr_bytes(&xdr_, &p, &n, MAX_DATUM) ? 1 : 0;
    }
    // A NULL pointer makes xdr_bytes allocate the buffer, which d then takes over. d is left as it
    // was when the read fails, as it does for more than MAX_DATUM bytes.
    char* p = nullptr;
    u_int n = 0;
    if (!xdr_bytes(&xdr_, &p, &n, MAX_DATUM)) return 0;
    d.dptr = p;
    d.dsize = (int)n;
    return 1;
}

int QdStream::route(Element*& e) {
    return Element::route_element(*this, e);
}

int QdStream::route(Context*& c) {
    Element* e = c;
    if (encoding()) return Element::route_element(*this, e);
    c = nullptr;
    e = nullptr;
    if (!Element::route_decode(*this, e)) return 0;
    // A NULL element is a valid value: the call succeeds and c stays NULL.
    if (!e) return 1;
    c = dynamic_cast<Context*>(e);
    if (c) return 1;
    // An element that is no Context cannot be handed out through c, so it is given up and the call
    // fails.
    e->deallocate();
    return 0;
}

int QdStream::route(Element& e) {
    int kind = e.type();
    if (!route(kind)) return 0;
    // Decoding fills an existing object, so the type number read must be its own; otherwise the
    // content that follows would be misread.
    if (decoding() && kind != e.type()) return 0;
    return e.route(*this);
}

QdMemoryStream::QdMemoryStream(unsigned size) : buffer_(size) {
    xdrmem_create(&xdr_, buffer_.data(), size, XDR_ENCODE);
}

QdMemoryStream::~QdMemoryStream() = default;

void QdMemoryStream::rewindForDecode() {
    xdr_destroy(&xdr_);
    // The reader gets the whole buffer, not just the part that was written, so the end of the data
    // is not detected here.
    xdrmem_create(&xdr_, buffer_.data(), (u_int)buffer_.size(), XDR_DECODE);
}

unsigned QdMemoryStream::position() const {
    return xdr_getpos(const_cast<XDR*>(&xdr_));
}

bool_t qd_linux_xdr_int64_t(XDR* xdrs, unsigned long* v) {
    // The high word goes first: 0x100000002 is sent as 1 and then 2.
    u_int hi = (u_int)(*v >> 32), lo = (u_int)(*v & 0xffffffffUL);
    if (!xdr_u_int(xdrs, &hi) || !xdr_u_int(xdrs, &lo)) return FALSE;
    if (xdrs->x_op == XDR_DECODE) *v = ((unsigned long)hi << 32) | lo;
    return TRUE;
}
