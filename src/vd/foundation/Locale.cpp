/*
 * Keeps one table of texts for the process and fills it by running Python files. setLocale() finds
 * the wanted locale's files in the package folders and passes them to loadFile(), which runs each
 * in a namespace of its own and merges the entries into the table. The lookups only read that
 * table, so they find a text once its file has been loaded.
 */
#include "vd/foundation/Locale.h"

#include <map>
#include <stdexcept>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/python.hpp>

#include "vd/foundation/AssetCache.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/ScriptFile.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

struct LocaleState {
    std::map<std::string, std::string> table;
    std::string current;
    std::vector<std::string> locales;
};

LocaleState& state()
{
    static LocaleState single;
    return single;
}

// Run before each locale file in the same namespace, so a file's call such as locale("ok", "Fine")
// becomes an entry of localizations.
const char* const PRELUDE = "localizations = {}\ndef locale(key, text): localizations[key] = text";

}  // namespace

void Locale::setLocale(const std::string& locale, const std::vector<fs::path>& packageFolders)
{
    // The check comes before the early return below, so a bad folder throws even when the locale
    // is already current.
    for (const fs::path& folder : packageFolders) {
        AssetCache::requireInsideMods(folder, "Locale::setLocale");
    }
    LocaleState& s = state();
    if (locale == s.current) {
        return;
    }
    s.current = locale;
    for (const fs::path& folder : packageFolders) {
        fs::path localeFolder = folder / "locale";
        boost::system::error_code error;
        // A package without the folder, or with a file of that name, has no texts.
        if (!fs::is_directory(localeFolder, error)) {
            continue;
        }
        for (fs::directory_iterator entry(localeFolder, error), end; !error && entry != end;
             entry.increment(error)) {
            const fs::path& file = entry->path();
            // Kept apart from error, which would end the loop: an entry whose status cannot be
            // read is skipped and the listing goes on.
            boost::system::error_code statusError;
            if (!fs::is_regular_file(entry->status(statusError))) {
                continue;
            }
            // Ignoring case finds "EN.Locale" for "en" even on file systems that tell case apart.
            if (boost::algorithm::iequals(file.extension().string(), ".locale") &&
                boost::algorithm::iequals(file.stem().string(), locale)) {
                loadFile(file);
            }
        }
        if (error) {
            VD_WARN("Cannot list the locale folder " << printable(localeFolder.string()) << ": " << error.message());
        }
    }
}

void Locale::loadFile(const fs::path& file)
{
    LocaleState& s = state();
    try {
        bp::object builtins = bp::import("builtins");
        bp::dict ns;
        ns["__builtins__"] = builtins;
        bp::exec(PRELUDE, ns, ns);
        runScriptFile(file, ns, ns);
        // Copied only after the whole file ran; an entry that fails to convert stops the
        // copy but keeps what came before it.
        bp::object texts = ns["localizations"];
        // Copied into a list because the view that keys() returns cannot be indexed.
        bp::list keys(texts.attr("keys")());
        bp::ssize_t count = bp::len(keys);
        for (bp::ssize_t i = 0; i < count; ++i) {
            bp::object key = keys[i];
            bp::object value = texts[key];
            // None leaves an earlier text in place: after "Fine" from the first package, None from
            // the second keeps "Fine", while "Good" replaces it.
            if (value.is_none()) {
                continue;
            }
            std::string keyText = bp::extract<std::string>(key);
            std::string valueText = bp::extract<std::string>(value);
            s.table[keyText] = valueText;
        }
    } catch (const bp::error_already_set&) {
        // Either failure ends only this file; setLocale() goes on to the next one.
        VD_WARN("Error executing locale content: " << getPythonError());
    } catch (const std::invalid_argument& error) {
        VD_WARN("Error executing locale content: " << error.what());
    }
}

std::string Locale::get(const std::string& key)
{
    if (key.empty()) {
        return key;
    }
    const auto& table = state().table;
    auto found = table.find(key);
    return found == table.end() ? key : found->second;
}

std::string Locale::getEscaped(const std::string& key)
{
    if (key.empty()) {
        return key;
    }
    const auto& table = state().table;
    auto found = table.find(key);
    // A stored "It's" comes back as "It\'s"; a key without a text comes back unescaped.
    return found == table.end() ? key : boost::algorithm::replace_all_copy(found->second, "'", "\\'");
}

bool Locale::has(const std::string& key)
{
    return state().table.count(key) != 0;
}

std::string Locale::getLocale()
{
    return state().current;
}

std::vector<std::string> Locale::getLocales()
{
    return state().locales;
}

namespace {

void scriptSetLocale(const std::string& locale, const bp::object& packages)
{
    std::vector<fs::path> folders;
    bp::object iterator = packages.attr("__iter__")();
    while (true) {
        // Null means either the end or a failed iteration; only the pending Python error tells
        // them apart.
        PyObject* next = PyIter_Next(iterator.ptr());
        if (!next) {
            if (PyErr_Occurred()) {
                bp::throw_error_already_set();
            }
            break;
        }
        // The handle takes over the new reference from PyIter_Next, so it is released even when
        // the path conversion throws.
        bp::object package{bp::handle<>(next)};
        // A package gives its folder as "path"; a plain path is taken as the folder.
        folders.push_back(pathFromScript(hasattr(package, "path") ? bp::object(package.attr("path")) : package));
    }
    Locale::setLocale(locale, folders);
}

bp::list scriptGetLocales()
{
    bp::list out;
    for (const std::string& name : Locale::getLocales()) {
        out.append(name);
    }
    return out;
}

}  // namespace

void exportLocale()
{
    // no_init matches the deleted constructor. Each staticmethod call has to follow the def of its
    // name, since it wraps the function already registered.
    bp::class_<Locale, boost::noncopyable>("Locale", bp::no_init)
        .def("setLocale", &scriptSetLocale, (bp::arg("locale"), bp::arg("packages")))
        .staticmethod("setLocale")
        .def("get", &Locale::get, bp::arg("text"))
        .staticmethod("get")
        .def("getEscaped", &Locale::getEscaped, bp::arg("text"))
        .staticmethod("getEscaped")
        .def("has", &Locale::has, bp::arg("text"))
        .staticmethod("has")
        .def("getLocale", &Locale::getLocale)
        .staticmethod("getLocale")
        .def("getLocales", &scriptGetLocales)
        .staticmethod("getLocales");
}

}  // namespace vd
