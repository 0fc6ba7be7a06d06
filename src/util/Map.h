#pragma once

#include <exception>
#include <functional>
#include <map>
#include <utility>

#include "util/KeyError.h"

namespace vd::util {

// Throws KeyError carrying the key in its own type, with the caller's throw site.
template <class Key>
[[noreturn]] void throwKeyError(const Key& key, const char* function, const char* file, int line)
{
    ::boost::throw_exception(KeyError() << tag_key_info<Key>(key) << ::boost::throw_function(function)
                                        << ::boost::throw_file(file) << ::boost::throw_line(line));
}

// An ordered map whose failed lookups throw KeyError with the key instead of failing
// silently or with a bare standard exception. The whole std::map interface stays usable.
template <class K, class V, class Compare = std::less<K>>
class Map : public std::map<K, V, Compare> {
public:
    using Base = std::map<K, V, Compare>;
    using Base::Base;

    Map() = default;

    // Standard element access: a missing key is inserted value-initialised.
    V& operator[](const K& key)
    {
        try {
            return Base::operator[](key);
        } catch (const std::exception&) {
            throwKeyError(key, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
        }
    }

    // Never inserts: the value, else the default when one is set, else KeyError.
    V& get(const K& key)
    {
        auto found = this->find(key);
        if (found != this->end()) {
            return found->second;
        }
        if (m_hasDefault) {
            return m_default;
        }
        throwKeyError(key, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    }

    const V& get(const K& key) const
    {
        auto found = this->find(key);
        if (found != this->end()) {
            return found->second;
        }
        if (m_hasDefault) {
            return m_default;
        }
        throwKeyError(key, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    }

    void setDefault(V value)
    {
        m_default = std::move(value);
        m_hasDefault = true;
    }

    void clearDefault()
    {
        m_default = V();
        m_hasDefault = false;
    }

    bool hasDefault() const { return m_hasDefault; }

private:
    V m_default{};
    bool m_hasDefault = false;
};

}  // namespace vd::util

namespace vd {

// vardo.util.ObjectMap: strings to script objects.
void exportObjectMap();

}  // namespace vd
