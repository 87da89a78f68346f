/*
 * Turns an error's chain of messages into text.
 */
#include "kelvra/core/error.hpp"

namespace kelvra {

const std::string& Error::message() const {
    // The result is a reference, so the empty case needs a string that outlives the call.
    static const std::string empty;
    return chain.empty() ? empty : chain.front();
}

std::string Error::text() const {
    std::string out;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (i) out += ": ";
        for (char c : chain[i]) {
            out += (c == '\n' || c == '\r') ? ' ' : c;
        }
    }
    return out;
}

}  // namespace kelvra
