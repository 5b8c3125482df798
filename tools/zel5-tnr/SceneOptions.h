#pragma once

#include "ContentGenerator.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace zel5::cli {

/// The command-line description of a test scene, shared by demo and generate.
struct SceneOptions {
    std::string size = "1920x1080";
    int frames = 30;
    std::string motion = "pan";
    double panSpeed = 1.0;
    double zoomRate = 0.002;
    double shake = 2.0;
    double roll = 0.2;
    int cutAt = -1;
    std::string cutBackground; ///< PNG of the frames from cutAt on
    std::string background;    ///< PNG; empty: a generated landscape
    std::string texture;       ///< PNG the objects are cut from; empty: generated patterns
    std::vector<double> speeds;
    std::vector<double> noise = {25.0, 0.3};
    double chromaNoise = 0.6;
    uint32_t seed = 1;

    void addTo(CLI::App& app);
    /// Builds the scene; CliError on bad values or unreadable pictures.
    ContentGenerator build() const;
    /// One line describing the scene.
    std::string describe() const;
};

} // namespace zel5::cli
