#ifndef QD_JOBRECORDS_H
#define QD_JOBRECORDS_H

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

class Job;
class QdStream;
class Step;

// Jobs in the short form of a query answer (Job::routeListing), one record
// each as the answer carries them: the record's length, then its bytes. A
// daemon encodes its jobs into records while it holds them, and a relay
// passes records on as they came, without decoding them.
class JobRecords {
  public:
    JobRecords() = default;
    JobRecords(JobRecords&& o) noexcept { *this = std::move(o); }
    JobRecords& operator=(JobRecords&& o) noexcept {
        buf_ = std::move(o.buf_);
        size_ = std::exchange(o.size_, 0);
        used_ = std::exchange(o.used_, 0);
        count_ = std::exchange(o.count_, 0);
        return *this;
    }
    // Appends the record of job; added, when given, names the flags that
    // each step is encoded with as well. 0 when the job cannot be encoded.
    int add(Job& job, unsigned (*added)(const Step&) = nullptr);
    // Appends a record as it came (len bytes, a multiple of four).
    void append(const char* record, size_t len);
    // Appends the records of more, in their order.
    void append(const JobRecords& more);
    size_t count() const { return count_; }
    // The length of the records: where the next record appended begins.
    size_t bytes() const { return used_; }
    // The record that begins at offset at (an earlier bytes()), and its
    // length.
    const char* recordAt(size_t at, size_t& len) const {
        len = lengthAt(at);
        return buf_.get() + at + 4;
    }
    // Calls f(record, len) for each record in order, until f answers false;
    // whether every call answered true.
    template <class F> bool each(F f) const {
        for (size_t at = 0; at < used_;) {
            size_t len = lengthAt(at);
            if (!f(buf_.get() + at + 4, len)) return false;
            at += 4 + len;
        }
        return true;
    }
    // Sends every record on s.
    int send(QdStream& s) const;

    // Reads the next record that s carries into record (its bytes).
    static int receive(QdStream& s, std::string& record);
    // The same without a copy when s holds its body in memory: record then
    // points into it (valid until s moves on); else the bytes are read into
    // room, where record points.
    static int receive(QdStream& s, const char*& record, size_t& len, std::string& room);
    // Reads the next record that s carries and appends it.
    int receive(QdStream& s);
    // The job a record holds, into a new job; 0 unless the record is one
    // job in the short form and nothing else.
    static int decode(const char* record, size_t len, Job& job);
    // Only the head of the record (Job::routeListingHead) into job.
    static int decodeHead(const char* record, size_t len, Job& job);

  private:
    size_t lengthAt(size_t at) const;
    // Room for at least n more bytes.
    void reserve(size_t n);

    // The records as they travel: used_ bytes of size_ (from malloc, so that
    // a large buffer grows without being copied or cleared).
    std::unique_ptr<char, void (*)(void*)> buf_{nullptr, &std::free};
    size_t size_ = 0;
    size_t used_ = 0;
    size_t count_ = 0;
};

#endif
