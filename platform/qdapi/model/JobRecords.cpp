/*
 * Packs jobs in short form into one growing buffer, each record a four-byte length followed by its
 * body. Because the buffer already has the wire layout, send writes it out in one piece, and a
 * relay can receive and append records without decoding them. A record becomes part of the buffer
 * only when used_ moves past it, so used_ and count_ change together after the bytes are complete.
 * The static decoders read one record body back into a job.
 */
#include "model/JobRecords.h"

#include <cstring>
#include <new>

#include "model/Job.h"
#include "support/QdStream.h"

namespace {

// An XDR stream over bytes that the caller owns.
class SpanStream : public QdStream {
  public:
    // The memory is fixed: encoding past len fails instead of growing it, which JobRecords::add
    // relies on.
    SpanStream(char* at, size_t len, xdr_op op) { xdrmem_create(&xdr_, at, (u_int)len, op); }
    size_t position() { return xdr_getpos(&xdr_); }
};

// No record is longer than an answer may be.
const size_t MAX_RECORD = 1u << 30;

// Highest byte first, as XDR carries an unsigned, so receive can read it with xdr_u_int: 260
// becomes 0, 0, 1, 4.
void put_length(char* at, size_t len) {
    at[0] = (char)(len >> 24);
    at[1] = (char)(len >> 16);
    at[2] = (char)(len >> 8);
    at[3] = (char)len;
}

// The len bytes of a record that s holds next, into record.
int read_rest(QdStream& s, u_int len, std::string& record) {
    // The length is the sender's claim: the buffer grows with what arrives.
    const u_int CHUNK = 65536;
    record.clear();
    for (u_int got = 0; got < len;) {
        // A length of 100000 is read as 65536 bytes, then 34464.
        u_int n = len - got < CHUNK ? len - got : CHUNK;
        record.resize(got + n);
        if (!XDR_GETBYTES(s.xdrs(), record.data() + got, n)) return 0;
        got += n;
    }
    return 1;
}

} // namespace

size_t JobRecords::lengthAt(size_t at) const {
    // Read as unsigned char, since a plain char of 128 or more could be sign-extended and spoil
    // the sum.
    const unsigned char* p = (const unsigned char*)buf_.get() + at;
    return ((size_t)p[0] << 24) | ((size_t)p[1] << 16) | ((size_t)p[2] << 8) | p[3];
}

void JobRecords::reserve(size_t n) {
    if (size_ - used_ >= n) return;
    // At least doubles, or adds 64 KiB of slack if that is larger: an empty buffer asked for 4100
    // bytes gets 69636.
    size_t size = 2 * size_ > used_ + n ? 2 * size_ : used_ + n + 65536;
    char* p = (char*)std::realloc(buf_.get(), size);
    if (!p) throw std::bad_alloc();
    // A failed realloc leaves the old block with buf_. After success that block is no longer ours
    // to free, so it is released before the new one is taken.
    buf_.release();
    buf_.reset(p);
    size_ = size;
}

int JobRecords::add(Job& job, unsigned (*added)(const Step&)) {
    reserve(4 + 4096);
    // Encoding into memory fails only when the room is short: with twice as
    // much it is tried again.
    for (;;) {
        // Built anew on each try, because reserve may move the buffer. The first four bytes are
        // left for the length, known only after encoding.
        SpanStream s(buf_.get() + used_ + 4, size_ - used_ - 4, XDR_ENCODE);
        if (job.routeListing(s, added)) {
            size_t len = s.position();
            put_length(buf_.get() + used_, len);
            used_ += 4 + len;
            count_++;
            return 1;
        }
        if (size_ - used_ > MAX_RECORD) return 0;
        reserve(2 * (size_ - used_));
    }
}

void JobRecords::append(const char* record, size_t len) {
    // May move the buffer, so record must not point into this object's own records.
    reserve(4 + len);
    put_length(buf_.get() + used_, len);
    std::memcpy(buf_.get() + used_ + 4, record, len);
    used_ += 4 + len;
    count_++;
}

void JobRecords::append(const JobRecords& more) {
    if (more.used_ == 0) return;
    reserve(more.used_);
    std::memcpy(buf_.get() + used_, more.buf_.get(), more.used_);
    used_ += more.used_;
    count_ += more.count_;
}

int JobRecords::send(QdStream& s) const {
    return used_ == 0 || XDR_PUTBYTES(s.xdrs(), buf_.get(), (u_int)used_);
}

int JobRecords::receive(QdStream& s, const char*& record, size_t& length, std::string& room) {
    u_int len = 0;
    // XDR data comes in units of four bytes, so another length cannot be a record.
    if (!xdr_u_int(s.xdrs(), &len) || len % 4 || len > MAX_RECORD) return 0;
    length = len;
    // A body already in memory is read where it lies.
    if (const int32_t* in = len ? XDR_INLINE(s.xdrs(), len) : nullptr) {
        record = (const char*)in;
        return 1;
    }
    if (!read_rest(s, len, room)) return 0;
    record = room.data();
    return 1;
}

int JobRecords::receive(QdStream& s, std::string& record) {
    const char* at = nullptr;
    size_t len = 0;
    if (!receive(s, at, len, record)) return 0;
    // The bytes are already in record if they were read there; otherwise they lie in the stream's
    // memory and are copied out.
    if (at != record.data()) record.assign(at, len);
    return 1;
}

int JobRecords::receive(QdStream& s) {
    const char* at = nullptr;
    size_t len = 0;
    std::string room;
    if (!receive(s, at, len, room)) return 0;
    append(at, len);
    return 1;
}

int JobRecords::decode(const char* record, size_t len, Job& job) {
    SpanStream s(const_cast<char*>(record), len, XDR_DECODE);
    // The position check refuses a record with bytes left over after the job.
    return job.routeListing(s) && s.position() == len;
}

int JobRecords::decodeHead(const char* record, size_t len, Job& job) {
    SpanStream s(const_cast<char*>(record), len, XDR_DECODE);
    return job.routeListingHead(s);
}
