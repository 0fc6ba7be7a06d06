#pragma once

namespace vd::util {

// The four plainly named operations that the set wrappers and their bindings share.
template <class Container>
class SetOperations : public Container {
public:
    using Base = Container;
    using Base::Base;
    using value_type = typename Container::value_type;

    void add(const value_type& value) { this->insert(value); }
    void remove(const value_type& value) { this->erase(value); }
    bool has(const value_type& value) const { return this->find(value) != this->end(); }
    void clear() { Base::clear(); }
};

}  // namespace vd::util
