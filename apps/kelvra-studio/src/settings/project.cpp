#include "settings/project.hpp"

#include "kelvra/core/files.hpp"

namespace kelvra_1::settings {

namespace {

// Far above any real show; a wrong file is refused at once.
constexpr std::size_t kProjectFileCap = std::size_t{64} << 20;

}  // namespace

kelvra::Result<Project> Project::load(const std::filesystem::path& path) {
    auto text = kelvra::files::read_all(path, kProjectFileCap);
    if (!text) return std::unexpected(std::move(text.error()));
    auto project = kelvra::json::read<Project>(*text);
    if (!project) return std::unexpected(std::move(project.error()));
    if (project->format != kFormat) return kelvra::fail("not a Kelvra 1 project");
    // A canvas the engine cannot run would stop the mixer.
    if (auto ok = project->video.check(); !ok) return std::unexpected(std::move(ok.error()));
    return project;
}

kelvra::Result<void> Project::save(const std::filesystem::path& path) const {
    auto text = kelvra::json::write_pretty(*this);
    if (!text) return std::unexpected(std::move(text.error()));
    return kelvra::files::write_atomic(path, *text, {.create_parents = false});
}

}  // namespace kelvra_1::settings
