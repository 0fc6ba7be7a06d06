#pragma once

#include <string>

#include <boost/python/object_fwd.hpp>

namespace vd {

class DataStream;

// The data a component kind is built from, usually filled by a content file. Engine
// definitions are frozen from birth; script subclasses until they call freeze.
class ComponentDefinition {
public:
    ComponentDefinition() = default;
    ComponentDefinition(const ComponentDefinition&) = default;
    ComponentDefinition& operator=(const ComponentDefinition&) = default;
    virtual ~ComponentDefinition();

    // The key of the component kind this definition builds.
    virtual std::string getType() const = 0;
    virtual void read(DataStream& stream);
    virtual void write(DataStream& stream) const;

    bool isFrozen() const { return m_frozen; }
    void freeze() { m_frozen = true; }

protected:
    explicit ComponentDefinition(bool frozen) : m_frozen(frozen) {}

private:
    bool m_frozen = true;
};

// Assigns kwargs[name] to the definition's attribute name when kwargs holds the name.
// A name the definition lacks raises AttributeError "Trying to set invalid attribute
// (<name>) on <type>" and sets nothing.
void setSingle(const boost::python::object& definition, const std::string& name,
               const boost::python::object& kwargs);

// Registers ComponentDefinition into the current scope.
void exportComponentDefinition();

}  // namespace vd
