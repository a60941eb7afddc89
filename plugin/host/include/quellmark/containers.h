// The host layer's containers, the plug-ins' and the extension's one source: TArray (a growable
// array that grows by its step when full; a step of 0 refuses to grow) and TLinkedList (a singly
// linked list with head, tail and count), both behind TContainer, with iterators that walk forwards
// and backwards. Reading an index outside 0..count-1 gives the container's shared null element
// (a default value) instead of failing. Elements that are pointers to reference-counted objects
// (addRef/release) gain a reference when they go in and lose it when they come out.
// Allocation failures are answered with false, never thrown.
#pragma once

#include <memory>
#include <new>

#include "vst3host/interfaces.h"

namespace Quellmark {

namespace detail {

template <class T>
struct ElementReference {
    static void retain(const T&) {}
    static void drop(const T&) {}
};

template <class U>
requires requires(U* u)
{
    u->addRef();
    u->release();
}
struct ElementReference<U*> {
    static void retain(U* p)
    {
        if (p) p->addRef();
    }
    static void drop(U* p)
    {
        if (p) p->release();
    }
};

}  // namespace detail

// A position in a container: done() past either end; first() and last() start again.
template <class T>
class TIterator {
public:
    virtual ~TIterator() = default;
    virtual bool done() const = 0;
    // The element at the position; the container's null element when done.
    virtual const T& current() const = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void first() = 0;
    virtual void last() = 0;
};

template <class T>
class TContainer {
public:
    virtual ~TContainer() = default;
    // A new empty container of the same kind.
    virtual std::unique_ptr<TContainer> newInstance() const = 0;
    virtual int32 count() const = 0;
    bool isEmpty() const { return count() == 0; }
    // Appends e (false when there is no room).
    virtual bool add(const T& e) = 0;
    // Appends every element of other in its order; false when one did not fit.
    bool addAll(const TContainer& other)
    {
        const int32 n = other.count();
        for (int32 i = 0; i < n; ++i)
            if (!add(other.at(i))) return false;
        return true;
    }
    virtual bool removeAt(int32 index) = 0;
    virtual void removeAll() = 0;
    // The element at index, or the null element outside 0..count-1.
    virtual const T& at(int32 index) const = 0;
    // The index of the first element equal to e, or -1.
    int32 find(const T& e) const
    {
        const int32 n = count();
        for (int32 i = 0; i < n; ++i)
            if (at(i) == e) return i;
        return -1;
    }
    // Removes the first element equal to e.
    bool remove(const T& e) { return removeAt(find(e)); }
    // Inserts e before the element at index (index == count appends).
    virtual bool insertAt(int32 index, const T& e) = 0;
    bool contains(const T& e) const { return find(e) >= 0; }
    int32 occurrences(const T& e) const
    {
        int32 n = 0;
        for (int32 i = 0; i < count(); ++i)
            if (at(i) == e) ++n;
        return n;
    }
    virtual std::unique_ptr<TIterator<T>> newIterator() const = 0;

    // The shared null element of this element type.
    static const T& nullElement()
    {
        static const T element{};
        return element;
    }
};

template <class T>
class TArray : public TContainer<T> {
public:
    explicit TArray(int32 growStep = 10, int32 initialCapacity = 0) : step_(growStep)
    {
        if (initialCapacity > 0) (void)resize(initialCapacity);  // without the memory the array starts empty and grows later
    }
    ~TArray() override
    {
        removeAll();
        delete[] buffer_;
    }
    TArray(const TArray&) = delete;
    TArray& operator=(const TArray&) = delete;

    std::unique_ptr<TContainer<T>> newInstance() const override { return std::make_unique<TArray>(step_); }
    int32 count() const override { return count_; }
    int32 capacity() const { return capacity_; }
    int32 growStep() const { return step_; }
    bool add(const T& e) override { return insertAt(count_, e); }
    bool insertAt(int32 index, const T& e) override
    {
        if (index < 0 || index > count_) return false;
        if (count_ == capacity_ && (step_ <= 0 || !resize(capacity_ + step_))) return false;
        for (int32 i = count_; i > index; --i) buffer_[i] = buffer_[i - 1];
        buffer_[index] = e;
        ++count_;
        detail::ElementReference<T>::retain(e);
        return true;
    }
    bool removeAt(int32 index) override
    {
        if (index < 0 || index >= count_) return false;
        const T removed = buffer_[index];
        for (int32 i = index; i + 1 < count_; ++i) buffer_[i] = buffer_[i + 1];
        --count_;
        buffer_[count_] = T{};
        // Dropped last: a release may reach code that looks at the array again.
        detail::ElementReference<T>::drop(removed);
        return true;
    }
    void removeAll() override
    {
        while (count_ > 0) (void)removeAt(count_ - 1);  // an index below the count is always there
    }
    const T& at(int32 index) const override { return index >= 0 && index < count_ ? buffer_[index] : this->nullElement(); }
    // A buffer of newCapacity elements; 0 removes every element and frees the buffer, a capacity
    // below the count removes the elements beyond it. False (nothing changed) without the memory.
    bool resize(int32 newCapacity)
    {
        if (newCapacity <= 0) {
            removeAll();
            delete[] buffer_;
            buffer_ = nullptr;
            capacity_ = 0;
            return true;
        }
        T* bigger = new (std::nothrow) T[static_cast<std::size_t>(newCapacity)];
        if (!bigger) return false;
        while (count_ > newCapacity) (void)removeAt(count_ - 1);  // the index is below the count
        for (int32 i = 0; i < count_; ++i) bigger[i] = buffer_[i];
        delete[] buffer_;
        buffer_ = bigger;
        capacity_ = newCapacity;
        return true;
    }
    std::unique_ptr<TIterator<T>> newIterator() const override { return std::make_unique<Iterator>(*this); }

private:
    class Iterator : public TIterator<T> {
    public:
        explicit Iterator(const TArray& array) : array_(array) {}
        bool done() const override { return index_ < 0 || index_ >= array_.count(); }
        const T& current() const override { return array_.at(index_); }
        void next() override
        {
            if (index_ < array_.count()) ++index_;
        }
        void previous() override
        {
            if (index_ >= 0) --index_;
        }
        void first() override { index_ = 0; }
        void last() override { index_ = array_.count() - 1; }

    private:
        const TArray& array_;
        int32 index_ = 0;
    };

    T* buffer_ = nullptr;
    int32 capacity_ = 0;
    int32 count_ = 0;
    int32 step_;
};

template <class T>
class TLinkedList : public TContainer<T> {
public:
    TLinkedList() = default;
    ~TLinkedList() override { removeAll(); }
    TLinkedList(const TLinkedList&) = delete;
    TLinkedList& operator=(const TLinkedList&) = delete;

    std::unique_ptr<TContainer<T>> newInstance() const override { return std::make_unique<TLinkedList>(); }
    int32 count() const override { return count_; }
    // Appends at the tail.
    bool add(const T& e) override
    {
        Node* node = new (std::nothrow) Node{e, nullptr};
        if (!node) return false;
        if (tail_) tail_->next = node;
        else head_ = node;
        tail_ = node;
        ++count_;
        detail::ElementReference<T>::retain(e);
        return true;
    }
    bool insertAt(int32 index, const T& e) override
    {
        if (index < 0 || index > count_) return false;
        if (index == count_) return add(e);
        Node* node = new (std::nothrow) Node{e, nullptr};
        if (!node) return false;
        if (index == 0) {
            node->next = head_;
            head_ = node;
        } else {
            Node* before = nodeAt(index - 1);
            node->next = before->next;
            before->next = node;
        }
        ++count_;
        detail::ElementReference<T>::retain(e);
        return true;
    }
    bool removeAt(int32 index) override
    {
        if (index < 0 || index >= count_) return false;
        Node* removed = nullptr;
        if (index == 0) {
            removed = head_;
            head_ = head_->next;
            if (!head_) tail_ = nullptr;
        } else {
            Node* before = nodeAt(index - 1);  // the last node is removed by walking to its predecessor
            removed = before->next;
            before->next = removed->next;
            if (removed == tail_) tail_ = before;
        }
        --count_;
        const T value = removed->value;
        delete removed;
        detail::ElementReference<T>::drop(value);
        return true;
    }
    void removeAll() override
    {
        while (count_ > 0) (void)removeAt(0);  // the head is there while the count is above 0
    }
    const T& at(int32 index) const override
    {
        const Node* node = index >= 0 && index < count_ ? nodeAt(index) : nullptr;
        return node ? node->value : this->nullElement();
    }
    std::unique_ptr<TIterator<T>> newIterator() const override { return std::make_unique<Iterator>(*this); }

private:
    struct Node {
        T value;
        Node* next;
    };

    Node* nodeAt(int32 index) const
    {
        Node* node = head_;
        for (int32 i = 0; node && i < index; ++i) node = node->next;
        return node;
    }

    // Walks the nodes; a step back walks from the head to the predecessor.
    class Iterator : public TIterator<T> {
    public:
        explicit Iterator(const TLinkedList& list) : list_(list), node_(list.head_) {}
        bool done() const override { return node_ == nullptr; }
        const T& current() const override { return node_ ? node_->value : list_.nullElement(); }
        void next() override
        {
            if (node_) node_ = node_->next;
        }
        void previous() override
        {
            if (!node_) return;
            Node* before = nullptr;
            for (Node* n = list_.head_; n && n != node_; n = n->next) before = n;
            node_ = before;
        }
        void first() override { node_ = list_.head_; }
        void last() override { node_ = list_.tail_; }

    private:
        const TLinkedList& list_;
        Node* node_;
    };

    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    int32 count_ = 0;
};

}  // namespace Quellmark
