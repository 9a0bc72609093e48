#ifndef QD_VECTOR_H
#define QD_VECTOR_H

#include <type_traits>
#include <vector>

#include "support/QdStream.h"
#include "support/String.h"

// A vector fault has no sound element to hand back: the process ends with the
// internal-error message.
[[noreturn]] void qd_internal_error(const char* where);
int strcmpx(const char* a, const char* b);

class GenericVector {
  public:
    virtual ~GenericVector() = default;
    virtual int size() const = 0;
    virtual int route(QdStream&) { return 1; }
    virtual void assign(GenericVector* dst) = 0;
};

// A growable array. Access beyond the end grows it (doubling) unless the
// increment is 0 or less, in which case the vector is frozen.
template <class T> class SimpleVector : public GenericVector {
  public:
    typedef int (*Comparator)(const string&, const string&);

    SimpleVector(int capacity = 0, int increment = 5)
        : capacity_(capacity > 0 ? capacity : 0), count_(0), increment_(increment),
          data_(capacity > 0 ? new T[capacity]() : nullptr) {}
    SimpleVector(const SimpleVector& o) : SimpleVector(0, o.increment_) { *this = o; }
    ~SimpleVector() override { delete[] data_; }

    SimpleVector& operator=(const SimpleVector& o) {
        if (this == &o) return *this;
        T* fresh = o.capacity_ > 0 ? new T[o.capacity_]() : nullptr;
        for (int i = 0; i < o.count_; i++)
            fresh[i] = o.data_[i];
        delete[] data_;
        data_ = fresh;
        capacity_ = o.capacity_ > 0 ? o.capacity_ : 0;
        count_ = o.count_;
        increment_ = o.increment_;
        return *this;
    }

    int size() const override { return count_; }
    int capacity() const { return capacity_; }
    int increment() const { return increment_; }

    T& operator[](int i) {
        if (i < 0) {
            if (!data_) qd_internal_error("SimpleVector::operator[]");
            return data_[0];
        }
        if (i >= capacity_) {
            if (increment_ <= 0) {
                if (!data_) qd_internal_error("SimpleVector::operator[]");
                return data_[capacity_ - 1];
            }
            grow(i);
            count_ = i + 1;
        } else if (i >= count_) {
            count_ = i + 1;
        }
        return data_[i];
    }
    const T& operator[](int i) const { return const_cast<SimpleVector&>(*this)[i]; }

    int insert(const T& x) {
        int at = count_;
        T copy = x; // x may live in our own array
        (*this)[at] = copy;
        return at;
    }

    int resize(int n) {
        if (n < 0) return -1;
        if (n < capacity_) {
            count_ = n;
            return n;
        }
        if (increment_ <= 0) return -1;
        grow(n);
        count_ = n;
        return n;
    }

    void clear() {
        delete[] data_;
        data_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }

    void assign(GenericVector* dst) override {
        if (dst == this) return;
        SimpleVector* d = dynamic_cast<SimpleVector*>(dst);
        if (!d) qd_internal_error("SimpleVector::assign");
        if (d->data_) d->clear();
        d->capacity_ = capacity_;
        d->count_ = count_;
        d->increment_ = increment_;
        d->data_ = data_;
        capacity_ = 0;
        count_ = 0;
        data_ = nullptr;
    }

    bool find(const string& value,
              Comparator cmp = nullptr) const requires std::is_same_v<T, string> {
        return locate(value, 0, cmp) >= 0;
    }

    int locate(const string& value, int start = 0,
               Comparator cmp = nullptr) const requires std::is_same_v<T, string> {
        for (int i = start < 0 ? 0 : start; i < count_; i++) {
            int r = cmp ? cmp(data_[i], value) : strcmpx(data_[i].data(), value.data());
            if (r == 0) return i;
        }
        return -1;
    }

    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + count_; }

  protected:
    void grow(int i) {
        int cap = i >= 2 * capacity_ ? i + 1 : 2 * capacity_;
        T* fresh = new T[cap]();
        for (int k = 0; k < count_; k++)
            fresh[k] = std::move(data_[k]);
        delete[] data_;
        data_ = fresh;
        capacity_ = cap;
    }

    int capacity_;
    int count_;
    int increment_;
    T* data_;
};

// A SimpleVector that travels on an XDR stream as count, increment, elements.
template <class T> class Vector : public SimpleVector<T> {
  public:
    using SimpleVector<T>::SimpleVector;

    // A peer's count is only a claim: decoding allocates for at most this many
    // elements ahead of the data that has arrived.
    enum { DECODE_AHEAD = 4096 };

    int route_size(QdStream& s) {
        // A count that does not decode, a negative one, or one the new array
        // cannot be had for, leaves the vector as it was.
        int count = this->count_;
        if (!s.route(count) || count < 0) return 0;
        if (s.decoding()) {
            int room = count < DECODE_AHEAD ? count : DECODE_AHEAD;
            if (count > 0) {
                T* fresh = new T[room]();
                delete[] this->data_;
                this->data_ = fresh;
            }
            this->capacity_ = room;
        }
        this->count_ = count;
        return s.route(this->increment_) ? 1 : 0;
    }

    int route(QdStream& s) override {
        if (!route_size(s)) return 0;
        int count = this->count_;
        for (int i = 0; i < count; i++) {
            if (i == this->capacity_) make_room(count < 2 * i ? count : 2 * i, i);
            if (!s.route(this->data_[i])) {
                if (s.decoding()) this->count_ = i; // what arrived, no more
                return 0;
            }
        }
        return 1;
    }

  private:
    void make_room(int room, int used) {
        T* fresh = new T[room]();
        for (int k = 0; k < used; k++)
            fresh[k] = std::move(this->data_[k]);
        delete[] this->data_;
        this->data_ = fresh;
        this->capacity_ = room;
    }
};

// A routable wrapper of a standard vector; the routing subclass supplies the
// wire form.
class RoutableContainerBase {
  public:
    virtual ~RoutableContainerBase() = default;
    virtual int route(QdStream&) { return 0; }
    std::vector<int>& items() { return items_; }

  private:
    std::vector<int> items_;
};

#endif
