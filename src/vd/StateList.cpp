/*
 * Holds the throws of the StateList template, so that its header can do without the exception
 * header.
 */
#include "vd/StateList.h"

#include "vd/foundation/Exception.h"

namespace vd::detail {

void throwStateListGetError()
{
    BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function("StateList::get"));
}

void throwStateListRestoreError()
{
    BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function("StateList::restore"));
}

}  // namespace vd::detail
