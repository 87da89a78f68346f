#pragma once
// The parts of the main window that have views of their own: the take column between the monitors,
// the input tiles, and what they compute from the engine's copies.

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include "app/studio.hpp"

namespace kelvra_1 {

// The 150-pixel column of transition kinds, duration, stingers, Cut, Auto, the T-bar and fade to black.
kelvra_ui::Element transition_panel(const Studio& s);

// The T-bar's handle: the running transition's progress, else the engine's manual position, else the
// window's own; anything below 0 or not a number shows as 0, anything above 1 as 1.
float tbar_value(const Studio& s);

// One input's tile; `position` counts from 0 in the engine's input order.
kelvra_ui::Element input_tile(const Studio& s, std::size_t position, const engine::InputInfo& input);
// The tiles of every input, in input order.
kelvra_ui::Children input_tiles(const Studio& s);

// "✨", "🟩", "▣", "⚡", "⏺" for effects, chroma key, layers, triggers and separate recording.
std::string status_marks(const engine::InputConfig& config);

// A file's played fraction (0 without a length) and remaining time in whole seconds (never below 0).
struct PlayTime {
    float fraction = 0.0f;
    std::chrono::seconds remaining{0};
};
PlayTime play_time(const engine::InputInfo& input);

// The side panel: tab row and the chosen tab; the mixer and buses tabs on their own.
kelvra_ui::Element side_panel(const Studio& s);
kelvra_ui::Element audio_mixer(const Studio& s);
kelvra_ui::Element buses_panel(const Studio& s);
// A fader value in dB of the gain it applies (40·log10 v): "+0 dB", "-12 dB", "-∞ dB" at or below 0.0001.
std::string level_text(float fader);
// A strip's name: up to 9 characters whole, else the first 8 and "…".
std::string strip_name(const std::string& name);

// The bottom bar, and what it shows: one chip per output that has not stopped, and whether the
// program is on air without a sound that reaches the master.
kelvra_ui::Element bottom_bar(const Studio& s);
struct OutputChip {
    std::string text;
    kelvra_ui::Color color;
};
std::optional<OutputChip> output_chip(const engine::OutputInfo& output);
bool silent_program(const Studio& s);

// "{:02}:{:02}:{:02}" of hours, minutes and seconds; hours are not limited to two digits.
std::string hms(std::chrono::seconds t);

}  // namespace kelvra_1
