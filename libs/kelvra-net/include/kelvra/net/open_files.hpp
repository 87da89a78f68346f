#pragma once
// How many connections a server may hold: as many as the process may open files, less a reserve.

#include <cstddef>

namespace kelvra::net {

// The open-files limit of the process less `reserve` (files, listeners), never below `floor`.
std::size_t connection_cap_from_open_files(std::size_t reserve = 256, std::size_t floor = 4096);

}  // namespace kelvra::net
