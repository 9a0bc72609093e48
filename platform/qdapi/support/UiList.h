#ifndef QD_UILIST_H
#define QD_UILIST_H

// The class library's doubly linked list. It never owns its elements.
template <class T> class UiList {
  public:
    struct UiLink {
        UiLink* next;
        UiLink* prev;
        T* element;
    };

    UiList() = default;
    UiList(const UiList&) = delete;
    UiList& operator=(const UiList&) = delete;

    virtual UiLink*& get_cur() { return current_; }

    virtual ~UiList() {
        UiLink*& cur = get_cur();
        while (count_ > 0)
            delete_first();
        first_ = last_ = nullptr;
        cur = nullptr;
        count_ = 0;
    }

    void insert_last(T* e) {
        UiLink* l = new UiLink{nullptr, last_, e};
        if (last_)
            last_->next = l;
        else
            first_ = l;
        last_ = l;
        count_++;
    }

    // Unlinks the first link and returns its element (NULL when empty).
    T* delete_first() {
        if (!first_) return nullptr;
        UiLink* l = first_;
        first_ = l->next;
        if (first_)
            first_->prev = nullptr;
        else
            last_ = nullptr;
        if (current_ == l) current_ = nullptr;
        T* e = l->element;
        delete l;
        count_--;
        return e;
    }

    // Unlinks the first link that holds e (searched from the first) and
    // returns e; NULL when e is not in the list.
    T* delete_elem(T* e) {
        for (UiLink* l = first_; l; l = l->next) {
            if (l->element != e) continue;
            (l->prev ? l->prev->next : first_) = l->next;
            (l->next ? l->next->prev : last_) = l->prev;
            if (current_ == l) current_ = nullptr;
            delete l;
            count_--;
            return e;
        }
        return nullptr;
    }

    int count() const { return count_; }
    UiLink* first() const { return first_; }
    UiLink* last() const { return last_; }

  private:
    UiLink* first_ = nullptr;
    UiLink* last_ = nullptr;
    int count_ = 0;
    UiLink* current_ = nullptr;
};

#endif
