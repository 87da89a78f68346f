#pragma once
// JSON forms of the output settings a program stores: the encoder preference and the recording container,
// each written as its variant name ("IntelAmd", "Mkv"); any other name is an unknown variant.

#include "kelvra/json/codec.hpp"
#include "kelvra/media/output/encoder.hpp"
#include "kelvra/media/output/output.hpp"

template <>
struct kelvra::json::Enum<kelvra_media::output::Encoder> {
    static constexpr auto names = kelvra_media::output::encoder_names;
};

template <>
struct kelvra::json::Enum<kelvra_media::output::Container> {
    static constexpr auto names = kelvra_media::output::container_names;
};
