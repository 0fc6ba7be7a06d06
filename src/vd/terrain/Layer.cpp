/*
 * Gives layers their defaults: updating and saving do nothing and any rectangle counts as free, so
 * a derived layer overrides just what it needs. It also exposes a layer's type, realm size and
 * space test to Python, with the list type that holds layers.
 */
#include "vd/terrain/Layer.h"

#include <vector>

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

namespace bp = boost::python;

namespace vd {

Layer::Layer(LayerType type, const RealmSize& realmSize)
    : m_type(type)
    , m_realmSize(realmSize)
{
}

Layer::~Layer() = default;

void Layer::update(std::uint32_t) {}

void Layer::clearChanges() {}

bool Layer::isSpaceAvailable(const Rect&)
{
    return true;
}

void Layer::save(DataStream&, std::uint32_t, const SegmentList&) {}

// The call to save is virtual, so a derived layer's own save runs here; the base has no region
// data to release.
void Layer::saveAndRelease(DataStream& stream, std::uint32_t region, const SegmentList& segments)
{
    save(stream, region, segments);
}

namespace {

LayerType layerType(const Layer& layer)
{
    return layer.getType();
}

bool layerSpaceAvailable(Layer& layer, const Rect& area)
{
    return layer.isSpaceAvailable(area);
}

}  // namespace

void exportLayer()
{
    bp::class_<Layer, boost::shared_ptr<Layer>, boost::noncopyable>("LayerBase", bp::no_init)
        .add_property("type", &layerType)
        .add_property("realmSize", bp::make_function(&Layer::getRealmSize, bp::return_internal_reference<>()))
        .def("isSpaceAvailable", &layerSpaceAvailable, (bp::arg("area")),
             "Whether the layer leaves the pixel rectangle free.");

    // The true turns element proxies off: indexing hands out the shared pointer itself.
    bp::class_<std::vector<boost::shared_ptr<Layer>>>("Layers")
        .def(bp::vector_indexing_suite<std::vector<boost::shared_ptr<Layer>>, true>());
}

}  // namespace vd
