#ifndef QD_STRING_H
#define QD_STRING_H

#include <cstddef>

// The class library's text type: short texts live in the inline buffer,
// longer ones on the heap. The text is always NUL-terminated.
class string {
  public:
    enum { INLINE = 24 };

    // Inline: the objects of the model hold dozens of strings each.
    string() : data_(inline_), capacity_(INLINE - 1), length_(0) { inline_[0] = '\0'; }
    string(const char* s);
    string(const string& s);
    string(string&& s) noexcept;
    explicit string(int n);
    explicit string(long n);
    explicit string(unsigned long n);
    // Not virtual: nothing derives from it, and a queued job holds dozens.
    ~string() {
        if (capacity_ >= INLINE) delete[] data_;
    }

    string& operator=(const string& s);
    string& operator=(string&& s) noexcept;
    string& operator=(const char* s);
    string& operator+=(const string& s);
    string& operator+=(const char* s);
    string& operator+=(char c);

    const char* data() const { return data_; }
    int length() const { return length_; }
    int capacity() const { return capacity_; }
    bool empty() const { return length_ == 0; }

    void clear();
    // Removes surrounding white space in place.
    string& strip();
    // The text before the first occurrence of delim into before, the text
    // after it into rest; without delim the whole text is before and rest
    // is empty. Either may be this string itself.
    void token(string& before, string& rest, const string& delim) const;
    // Cuts the text at the last occurrence of c; unchanged without one.
    string& strtrunc(char c);

    friend string operator+(const string& a, const string& b);
    friend string operator+(const string& a, const char* b);
    friend string operator+(const char* a, const string& b);
    friend string operator+(const string& a, int b);
    friend string operator+(int a, const string& b);

  private:
    void assign(const char* s, int n);
    void append(const char* s, int n);
    void reserve(int n);
    void release();
    void take(string& s);

    char inline_[INLINE];
    char* data_;
    int capacity_;
    int length_;
};

bool operator==(const string& a, const string& b);
bool operator==(const string& a, const char* b);
inline bool operator!=(const string& a, const string& b) {
    return !(a == b);
}
inline bool operator!=(const string& a, const char* b) {
    return !(a == b);
}

#endif
