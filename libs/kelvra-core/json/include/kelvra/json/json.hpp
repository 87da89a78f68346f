#pragma once
// The strict JSON codec: pull reader, writer, generic value and the descriptor layer.

#include "kelvra/json/codec.hpp"
#include "kelvra/json/messages.hpp"
#include "kelvra/json/reader.hpp"
#include "kelvra/json/value.hpp"
#include "kelvra/json/writer.hpp"
