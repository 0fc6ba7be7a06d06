#include "vd/entity/ContentStash.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

void ContentStash::reset()
{
    m_nextContentId = FIRST_CONTENT_ID;
}

void exportContentStash()
{
    bp::class_<ContentStash, boost::shared_ptr<ContentStash>, boost::noncopyable>("ContentStash", bp::no_init);
}

}  // namespace vd
