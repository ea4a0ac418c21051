#include "scenario.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace simmac {

namespace {

using nlohmann::json;

json resolve(const std::string& text, const std::string& where, const std::filesystem::path& baseDir, int depth);

json resolveFile(const std::filesystem::path& path, int depth) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read scenario " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return resolve(text.str(), path.string(), path.parent_path(), depth);
}

json resolve(const std::string& text, const std::string& where, const std::filesystem::path& baseDir, int depth) {
  if (depth > 8) throw std::runtime_error(where + ": \"extends\" nests too deep");
  json patch;
  try {
    patch = json::parse(text, nullptr, true, true);
  } catch (const json::exception& e) {
    throw std::runtime_error(where + ": " + e.what());
  }
  if (!patch.is_object()) throw std::runtime_error(where + ": a scenario is a JSON object");
  if (!patch.contains("extends")) return patch;
  if (!patch["extends"].is_string()) throw std::runtime_error(where + ": \"extends\" names a file");
  json base = resolveFile(baseDir / patch["extends"].get<std::string>(), depth + 1);
  patch.erase("extends");
  json appended = json::object();
  for (auto it = patch.begin(); it != patch.end();) {
    const std::string& key = it.key();
    if (!key.empty() && key.back() == '+') {
      appended[key.substr(0, key.size() - 1)] = *it;
      it = patch.erase(it);
    } else {
      ++it;
    }
  }
  base.merge_patch(patch);
  for (auto it = appended.begin(); it != appended.end(); ++it) {
    json& list = base[it.key()];
    if (list.is_null()) list = json::array();
    if (!list.is_array() || !it->is_array()) throw std::runtime_error(where + ": \"" + it.key() + "+\" needs lists");
    for (const auto& item : *it) list.push_back(item);
  }
  return base;
}

Mac build(const json& j, const std::string& where) {
  try {
    return macFromJson(j);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(where + ": " + e.what());
  }
}

}  // namespace

Mac scenarioFromFile(const std::string& path) { return build(resolveFile(path, 0), path); }

Mac scenarioFromText(const std::string& text, const std::string& baseDir) {
  return build(resolve(text, "scenario", baseDir, 0), "scenario");
}

}  // namespace simmac
