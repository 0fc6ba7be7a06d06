#include "vd/frontend/GuiManager.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

GuiManager::GuiManager() = default;

GuiManager::~GuiManager() = default;

void GuiManager::initialize()
{
    m_engine = HtmlEngine::makeDefault();
    m_engine->initialize(HtmlEngine::Config());
    m_session = m_engine->createSession("", HtmlEngine::Preferences());
    m_session->clearCookies();
}

void GuiManager::shutdown()
{
    m_orderedViews.clear();
    if (m_session) {
        m_session->release();
        m_session.reset();
    }
    if (m_engine) {
        m_engine->shutdown();
        m_engine.reset();
    }
}

bool GuiManager::handleEvent(const sf::Event&)
{
    return false;
}

boost::shared_ptr<View> GuiManager::getFocused() const
{
    for (auto view = m_orderedViews.rbegin(); view != m_orderedViews.rend(); ++view) {
        if ((*view)->isVisible()) {
            return *view;
        }
    }
    return {};
}

void GuiManager::handleResize(unsigned width, unsigned heigth)
{
    m_viewCenter = sf::Vector2f(width * 0.5f, heigth * 0.5f);
}

void exportGuiManager()
{
    bp::class_<GuiManager, boost::shared_ptr<GuiManager>, boost::noncopyable>("GuiManager", bp::no_init)
        .def("handleResize", &GuiManager::handleResize, (bp::arg("width"), bp::arg("heigth")));
}

}  // namespace vd
