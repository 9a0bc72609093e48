/*
 * Manages a text that sits in the inline buffer up to 23 characters and on the heap beyond that.
 * The capacity tells which: INLINE or more means that data_ was allocated and must be deleted.
 * Constructors start from the empty inline state, and copies and changes then go through assign
 * and append, which call reserve to grow and write the closing NUL. Moves go through take, which
 * passes a heap buffer on instead of copying it.
 */
#include "support/String.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

string::string(const char* s) : string() {
    if (s) assign(s, (int)std::strlen(s));
}

string::string(const string& s) : string() {
    assign(s.data_, s.length_);
}

string::string(string&& s) noexcept : string() {
    take(s);
}

// Takes over s's heap buffer (a short text is copied); s is left empty.
void string::take(string& s) {
    if (s.capacity_ < INLINE) {
        // An inline buffer cannot change owner, so the text is copied and s keeps its own. It has
        // at most 23 characters, which fit any string's capacity, so nothing is allocated and the
        // noexcept callers can rely on it.
        assign(s.data_, s.length_);
        return;
    }
    release();
    data_ = s.data_;
    capacity_ = s.capacity_;
    length_ = s.length_;
    // s must point back to its inline buffer, or both destructors would delete the same memory.
    s.data_ = s.inline_;
    s.capacity_ = INLINE - 1;
    s.length_ = 0;
    s.inline_[0] = '\0';
}

string::string(int n) : string((long)n) {}

string::string(long n) : string() {
    // A 64-bit long needs at most 20 characters with its sign, plus the NUL.
    char b[32];
    int len = std::snprintf(b, sizeof b, "%ld", n);
    assign(b, len);
}

string::string(unsigned long n) : string() {
    char b[32];
    int len = std::snprintf(b, sizeof b, "%lu", n);
    assign(b, len);
}

void string::release() {
    if (capacity_ >= INLINE) delete[] data_;
    data_ = inline_;
    capacity_ = INLINE - 1;
    length_ = 0;
    inline_[0] = '\0';
}

// Grows to double the capacity or to n, whichever is larger: from 23, a need of 24 gives 46 and a
// need of 100 gives 100. The old heap buffer is deleted, so pointers into the text are invalid
// afterwards.
void string::reserve(int n) {
    if (n <= capacity_) return;
    int cap = capacity_ * 2 > n ? capacity_ * 2 : n;
    char* p = new char[cap + 1];
    // The extra byte is the NUL, which keeps the text terminated even before the caller appends.
    std::memcpy(p, data_, length_ + 1);
    if (capacity_ >= INLINE) delete[] data_;
    data_ = p;
    capacity_ = cap;
}

// When s lies in this string's own text, the n characters must lie there too; they are then moved
// to the front without allocating. strip and strtrunc depend on this.
void string::assign(const char* s, int n) {
    if (s >= data_ && s <= data_ + length_) { // self or inner part
        std::memmove(data_, s, n);
        length_ = n;
        data_[n] = '\0';
        return;
    }
    length_ = 0;
    data_[0] = '\0';
    append(s, n);
}

void string::append(const char* s, int n) {
    if (n <= 0) return;
    if (length_ + n > capacity_) {
        // s may point into our own buffer
        if (s >= data_ && s <= data_ + length_) {
            // reserve would delete the buffer that s points into, so the part is copied out first.
            string tmp;
            tmp.assign(s, n);
            reserve(length_ + n);
            std::memcpy(data_ + length_, tmp.data_, n);
        } else {
            reserve(length_ + n);
            std::memcpy(data_ + length_, s, n);
        }
    } else {
        std::memmove(data_ + length_, s, n);
    }
    length_ += n;
    data_[length_] = '\0';
}

string& string::operator=(const string& s) {
    if (this != &s) assign(s.data_, s.length_);
    return *this;
}

string& string::operator=(string&& s) noexcept {
    if (this != &s) take(s);
    return *this;
}

string& string::operator=(const char* s) {
    assign(s ? s : "", s ? (int)std::strlen(s) : 0);
    return *this;
}

string& string::operator+=(const string& s) {
    append(s.data_, s.length_);
    return *this;
}

string& string::operator+=(const char* s) {
    if (s) append(s, (int)std::strlen(s));
    return *this;
}

string& string::operator+=(char c) {
    append(&c, 1);
    return *this;
}

// Keeps a heap buffer for the next text; release is the one that gives it back.
void string::clear() {
    length_ = 0;
    data_[0] = '\0';
}

string& string::strip() {
    int b = 0, e = length_;
    // The cast matters: isspace is undefined for negative values, which a plain char above 127 can
    // have.
    while (b < e && std::isspace((unsigned char)data_[b]))
        b++;
    while (e > b && std::isspace((unsigned char)data_[e - 1]))
        e--;
    assign(data_ + b, e - b);
    return *this;
}

// "a::b::c" split at "::" gives "a" and "b::c". An empty delim counts as not found.
void string::token(string& before, string& rest, const string& delim) const {
    const char* at = delim.empty() ? nullptr : std::strstr(data_, delim.data());
    // Both parts are built before either result is written, since writing to before or rest may
    // change this text.
    string b, r;
    if (at) {
        b.assign(data_, (int)(at - data_));
        r.assign(at + delim.length_, length_ - (int)(at - data_) - delim.length_);
    } else {
        b.assign(data_, length_);
    }
    before = b;
    rest = r;
}

string& string::strtrunc(char c) {
    // "a.b.c" cut at '.' becomes "a.b"; the character itself goes too.
    if (const char* at = std::strrchr(data_, c)) assign(data_, (int)(at - data_));
    return *this;
}

string operator+(const string& a, const string& b) {
    string r(a);
    r += b;
    return r;
}
string operator+(const string& a, const char* b) {
    string r(a);
    r += b;
    return r;
}
string operator+(const char* a, const string& b) {
    string r(a);
    r += b;
    return r;
}
string operator+(const string& a, int b) {
    return a + string(b);
}
string operator+(int a, const string& b) {
    return string(a) + b;
}

bool operator==(const string& a, const string& b) {
    return a.length() == b.length() && std::strcmp(a.data(), b.data()) == 0;
}
bool operator==(const string& a, const char* b) {
    // A null pointer compares equal to an empty text.
    return std::strcmp(a.data(), b ? b : "") == 0;
}
