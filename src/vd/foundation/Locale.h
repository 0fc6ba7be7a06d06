#pragma once

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace vd {

// The process-wide table of localised texts, filled from the packages' locale files.
class Locale {
public:
    Locale() = delete;

    // Switches to locale and loads "<folder>/locale/<locale>.locale" of every package
    // folder in order, later packages overriding earlier ones. Nothing happens when
    // locale is already current. Throws UnsafePath, before anything changes, when a
    // folder lies outside "mods".
    static void setLocale(const std::string& locale, const std::vector<boost::filesystem::path>& packageFolders);

    // The text for key, or key itself; the empty key stands for itself.
    static std::string get(const std::string& key);
    // As get, with every "'" of a stored text written "\'".
    static std::string getEscaped(const std::string& key);
    static bool has(const std::string& key);
    static std::string getLocale();
    static std::vector<std::string> getLocales();

private:
    static void loadFile(const boost::filesystem::path& file);
};

// Registers Locale into the current scope.
void exportLocale();

}  // namespace vd
