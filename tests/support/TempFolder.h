#pragma once

#include <string>

#include <boost/filesystem.hpp>

namespace vd::test {

// A fresh folder that becomes the working folder while the object lives; both are
// undone on destruction.
class TempFolder {
public:
    TempFolder()
        : m_previous(boost::filesystem::current_path())
        , m_path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vd-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(m_path);
        boost::filesystem::current_path(m_path);
    }
    ~TempFolder()
    {
        boost::system::error_code ignored;
        boost::filesystem::current_path(m_previous, ignored);
        boost::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const boost::filesystem::path& path() const { return m_path; }

    // Writes text to a file under the folder, making its parent folders.
    void write(const std::string& relative, const std::string& text) const;

private:
    boost::filesystem::path m_previous;
    boost::filesystem::path m_path;
};

inline void TempFolder::write(const std::string& relative, const std::string& text) const
{
    boost::filesystem::path file = m_path / relative;
    boost::filesystem::create_directories(file.parent_path());
    boost::filesystem::ofstream out(file, std::ios::binary);
    out << text;
}

}  // namespace vd::test
