/*
 * Keeps one consumable resource as a real amount plus a planned amount per scheduling space, so
 * that work can be tested against later spaces before it is charged. A space index passes through
 * the shared map to a slot of virtuals; v and vref do this for reads and writes. Changes of the
 * real amount are carried into the spaces from 0 up to a last one, while virtual changes by
 * default cover current to last. The connotation decides which direction is worse, and the test,
 * the bounds and the changes by requirement follow it.
 */
#ifndef QD_RESOURCEAMOUNT_H
#define QD_RESOURCEAMOUNT_H

#include "support/String.h"
#include "support/Vector.h"

// The scheduling spaces every amount is planned over: a space's index maps
// to a slot of the amounts' virtual vectors.
struct VirtualSpaces {
    SimpleVector<int> map;
    // current and last bound, both inclusive, the range that tests and default virtual changes
    // cover. count is how many spaces a new amount zeroes and the text form prints.
    int current = 0;
    int last = 0;
    int count = 1;
    VirtualSpaces();
};

// The process's spaces, shared by all amounts.
VirtualSpaces* virtual_spaces();

// The amount of one consumable resource: real now, virtual per future space,
// and the requirement of the work being considered. With connotation 0 the
// amount counts what is free (a lower bound), otherwise what is used.
template <class T> class ResourceAmount {
  public:
    ResourceAmount() : spaces(virtual_spaces()), virtuals(2, 3) {
        for (int i = 0; i < spaces->count; i++)
            virtuals[i] = 0;
    }
    ResourceAmount(const ResourceAmount&) = default;
    virtual ResourceAmount& operator=(const ResourceAmount& o) {
        spaces = o.spaces;
        real = o.real;
        virtuals = o.virtuals;
        requirement = o.requirement;
        connotation = o.connotation;
        return *this;
    }

    // The number after V is the slot, not the space index. With one space, 5 used and 2 required,
    // the text is "cVS:0 Real:5 Req:2 V0:5".
    virtual operator string() const {
        string out =
            string("cVS:") + spaces->current + " Real:" + (int)real + " Req:" + (int)requirement;
        for (int i = 0; i < spaces->count; i++) {
            out += string(" V") + slot(i) + ":";
            out += string((unsigned long)v(i));
        }
        return out;
    }

    virtual int testVirtual(const T& a, const T& limit) const {
        int scratch;
        return testVirtual(a, limit, scratch);
    }
    // Carries the worst value seen so far from space to space and stops at the first that does not
    // fit; failed is that space, or -1 on success. With connotation 1, limit 10, a = 3 and 4, 8, 5
    // used in spaces 0 to 2, space 0 gives 7 and passes, space 1 gives 11, so the result is 0 with
    // failed = 1.
    virtual int testVirtual(const T& a, const T& limit, int& failed) const {
        failed = -1;
        T x = v(spaces->current);
        if (!fits(x, a, limit)) {
            failed = spaces->current;
            return 0;
        }
        for (int s = spaces->current + 1; s <= spaces->last; s++) {
            x = boundByAmountConnotation(v(s), x);
            if (!fits(x, a, limit)) {
                failed = s;
                return 0;
            }
        }
        return 1;
    }

    virtual const T& getReal() const { return real; }
    virtual T getVirtual() const {
        return spaces->current == spaces->last ? getVirtual(spaces->current)
                                               : getVirtual(spaces->current, spaces->last);
    }
    virtual T getVirtual(int s) const { return v(s); }
    // The worst value over both ends inclusive: 6, 2, 5 gives 2 when counting what is free and 6
    // when counting what is used.
    virtual T getVirtual(int from, int to) const {
        T x = v(from);
        for (int s = from + 1; s <= to; s++)
            x = boundByAmountConnotation(x, v(s));
        return x;
    }
    virtual T getBoundedAmountRequirement() { return requirement; }
    virtual T getAmountRequirement() { return requirement; }

    virtual void increaseReal(const T& a) { increaseReal(a, spaces->last); }
    // The plan is built on the real amount, so spaces 0 to the given one move with it; later
    // spaces keep their values.
    virtual void increaseReal(const T& a, int to) {
        real += a;
        for (int s = 0; s <= to; s++)
            vref(s) += a;
    }
    virtual void decreaseReal(const T& a) { decreaseReal(a, spaces->last); }
    virtual void decreaseReal(const T& a, int to) {
        real -= a;
        for (int s = 0; s <= to; s++)
            vref(s) -= a;
    }
    virtual void setReal(const T& a) { setReal(a, spaces->last); }
    // Overwrites the spaces as well, so whatever was planned in them up to the given one is lost.
    virtual void setReal(const T& a, int to) {
        real = a;
        for (int s = 0; s <= to; s++)
            vref(s) = a;
    }
    virtual void increaseVirtual(const T& a) { increaseVirtual(a, spaces->current, spaces->last); }
    virtual void increaseVirtual(const T& a, int from, int to) {
        for (int s = from; s <= to; s++)
            vref(s) += a;
    }
    virtual void decreaseVirtual(const T& a) { decreaseVirtual(a, spaces->current, spaces->last); }
    virtual void decreaseVirtual(const T& a, int from, int to) {
        for (int s = from; s <= to; s++)
            vref(s) -= a;
    }
    // Space s starts from its predecessor's value, space 0 from the real amount. When several are
    // reset, go in ascending order, or a space copies a value that is still old.
    virtual void resetVirtual(int s) { vref(s) = s == 0 ? real : v(s - 1); }

    // Increase means more is available, not that the number grows: with a requirement of 3, 4 free
    // becomes 7, but 4 used becomes 1. The three methods after this one follow the same rule.
    virtual void increaseVirtualResourcesByRequirements() {
        T b = getBoundedAmountRequirement();
        if (connotation == 0)
            increaseVirtual(b);
        else
            decreaseVirtual(b);
    }
    virtual void decreaseVirtualResourcesByRequirements() {
        T b = getBoundedAmountRequirement();
        if (connotation == 0)
            decreaseVirtual(b);
        else
            increaseVirtual(b);
    }
    virtual void increaseRealResourcesByRequirements() {
        T b = getBoundedAmountRequirement();
        if (connotation == 0)
            increaseReal(b);
        else
            decreaseReal(b);
    }
    virtual void decreaseRealResourcesByRequirements() {
        T b = getBoundedAmountRequirement();
        if (connotation == 0)
            decreaseReal(b);
        else
            increaseReal(b);
    }
    virtual void resetRequirement() { requirement = 0; }
    virtual void increaseRequirement(const T& a) { requirement += a; }
    virtual void decreaseRequirement(const T& a) { requirement -= a; }
    virtual void setAmountConnotation(int k) { connotation = k; }
    // Picks the worse of two values: the smaller when counting free, the larger when counting
    // used.
    virtual T boundByAmountConnotation(const T& a, const T& b) const {
        if (connotation == 0) return a < b ? a : b;
        return a > b ? a : b;
    }

    VirtualSpaces* spaces;
    T real = 0;
    Vector<T> virtuals;
    T requirement = 0;
    int connotation = 1;

  protected:
    int slot(int s) const { return const_cast<SimpleVector<int>&>(spaces->map)[s]; }
    // A slot outside the vector reads element 0.
    T v(int s) const {
        int i = slot(s);
        if (i < 0 || i >= virtuals.capacity()) i = 0;
        return const_cast<Vector<T>&>(virtuals)[i];
    }
    // Writes use the same fallback as reads, so a slot outside the vector changes element 0.
    T& vref(int s) {
        int i = slot(s);
        if (i < 0 || i >= virtuals.capacity()) i = 0;
        return virtuals[i];
    }
    // The limit itself still fits. Counting free, 8 - 3 meets a limit of 5; counting used, 8 + 3
    // breaks a limit of 10.
    bool fits(const T& x, const T& a, const T& limit) const {
        return connotation == 0 ? x - a >= limit : x + a <= limit;
    }
};

// An amount whose real part never drops below 0.
template <class T, class S> class ResourceAmountUnsigned : public ResourceAmount<T> {
  public:
    // S is the signed view of T: a requirement that was decreased below 0 has wrapped to a huge T,
    // and the cast shows it as negative. With unsigned int and int, 2 - 5 reads as -3 and counts
    // as 0.
    T getBoundedAmountRequirement() override {
        return (S)this->requirement < 0 ? 0 : this->requirement;
    }
    void decreaseReal(const T& a) override { decreaseReal(a, this->spaces->last); }
    void decreaseReal(const T& a, int to) override {
        // The spaces lose the same capped amount as the real part: with real 3 and a = 5, both go
        // down by 3.
        T d = a < this->real ? a : this->real;
        this->real -= d;
        for (int s = 0; s <= to; s++)
            this->vref(s) -= d;
    }
};

#endif
