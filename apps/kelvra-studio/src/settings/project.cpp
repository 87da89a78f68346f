#include "settings/project.hpp"

#include "kelvra/core/files.hpp"
#include "kelvra/core/try.hpp"

namespace kelvra_1::settings {

namespace {

// Far above any real show; a wrong file is refused at once.
constexpr std::size_t kProjectFileCap = std::size_t{64} << 20;

}  // namespace

kelvra::Result<Project> Project::load(const std::filesystem::path& path) {
    auto text = KELVRA_TRY(kelvra::files::read_all(path, kProjectFileCap));
    auto project = KELVRA_TRY(kelvra::json::read<Project>(text));
    if (project.format != kFormat) return kelvra::fail("not a Kelvra 1 project");
    // A canvas the engine cannot run would stop the mixer.
    KELVRA_TRY(project.video.check());
    return project;
}

kelvra::Result<void> Project::save(const std::filesystem::path& path) const {
    auto text = KELVRA_TRY(kelvra::json::write_pretty(*this));
    return kelvra::files::write_atomic(path, text, {.create_parents = false});
}

}  // namespace kelvra_1::settings
